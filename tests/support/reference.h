// A plain reference dump for cross-checks: one formatted print per field, the
// way the output is described, with no tables, vectors or buffering tricks.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

inline std::string reference_line(std::uint64_t offset, const unsigned char *buf, int l) {
  std::string s;
  char field[32];
  std::snprintf(field, sizeof field, "%04" PRIx64 "    ", offset);
  s += field;
  for (int i = 0; i < l; ++i) {
    std::snprintf(field, sizeof field, "%02x ", buf[i]);
    s += field;
  }
  for (int i = l; i < 16; ++i) {
    s += "  ";
  }
  s += " ";
  for (int i = 0; i < l; ++i) {
    s += (buf[i] >= 0x20 && buf[i] <= 0x7e) ? static_cast<char>(buf[i]) : '.';
  }
  for (int i = l; i < 16; ++i) {
    s += "  ";
  }
  s += "\n";
  return s;
}

// The whole dump of data: groups of 16, a group equal to the last printed
// one folded into one "*" per run, a short last group always printed, and a
// run that ends the data followed by its last group.
inline std::string reference_dump(const unsigned char *data, std::size_t size) {
  std::string s;
  const unsigned char *last = nullptr;
  bool starred = false;
  for (std::size_t pos = 0; pos < size; pos += 16) {
    const int l = size - pos < 16 ? static_cast<int>(size - pos) : 16;
    if (last != nullptr && l == 16 && std::memcmp(data + pos, last, 16) == 0) {
      if (!starred) {
        s += "*\n";
        starred = true;
      }
      continue;
    }
    s += reference_line(pos, data + pos, l);
    last = data + pos;
    starred = false;
  }
  if (starred) {
    s += reference_line(size - 16, data + size - 16, 16);
  }
  return s;
}

// The line of one group of up to 16 bytes at offset.
inline std::string line_of(std::uint64_t offset, const std::string &group) {
  return reference_line(offset, reinterpret_cast<const unsigned char *>(group.data()),
                        static_cast<int>(group.size()));
}

inline std::string dump_of(const std::string &data) {
  return reference_dump(reinterpret_cast<const unsigned char *>(data.data()), data.size());
}
