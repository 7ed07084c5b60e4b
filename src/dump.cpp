#include "dump.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "line.h"
#include "out.h"

std::FILE *fp = nullptr;

namespace {

// Read size; a multiple of 16, so only the last group of a file can be short.
constexpr std::size_t block = std::size_t{64} * 1024;
unsigned char in[block];

// Lines formatted in one call; their room must fit one output reservation.
constexpr std::size_t batch = 64;
static_assert(batch * line_room <= out_reserve_max);

// The error lines end in a newline and one space.
void report(const char *what, const char *name) {
  out_text(what);
  out_text(name);
  out_bytes("\n ", 2);
}

mode_t file_type(std::FILE *f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

bool same_group(const unsigned char *a, const unsigned char *b) {
  return std::memcmp(a, b, 16) == 0;
}

}  // namespace

int process(const char *name) {
  int ok = 0;  // a "*" was printed since the last dump line
  fp = std::fopen(name, "r");
  const mode_t type = fp != nullptr ? file_type(fp) : 0;
  if (fp == nullptr || type == S_IFDIR) {
    if (fp != nullptr) {
      (void)std::fclose(fp);  // opened for reading: nothing to lose
    }
    report("Error:fopen  ", name);
    return 1;
  }
  // Reads go straight into the block, with no stdio buffer in between.
  (void)std::setvbuf(fp, nullptr, _IONBF, 0);

  unsigned char buf1[16];  // the group of the last dump line, kept across reads
  // The last dump line's group: in the block while it is there, else buf1.
  const unsigned char *last = buf1;
  std::uint64_t offset = 0;  // of the group in hand
  int ftime = 0;             // a dump line has been printed
  std::size_t got = 0;
  // fread fills the whole block unless the data end or a read fails, so the
  // groups stay whole across short reads from pipes and terminals.
  while (!out_pipe_closed() && (got = std::fread(in, 1, block, fp)) > 0) {
    const std::size_t full = got - got % 16;
    std::size_t pos = 0;
    while (pos < full) {
      const unsigned char *buf = in + pos;
      if (ftime != 0 && same_group(buf, last)) {
        if (ok == 0) {
          out_bytes("*\n", 2);
          ok = 1;
        }
        pos += 16;
        offset += 16;
        continue;
      }
      // This group is printed, and so is each next one that differs from the
      // one before it: format them together.
      std::size_t end = pos + 16;
      while (end < full && end - pos < 16 * batch && !same_group(in + end, in + end - 16)) {
        end += 16;
      }
      const int count = static_cast<int>((end - pos) / 16);
      out_commit(format_lines(out_reserve(static_cast<std::size_t>(count) * line_room), offset, buf,
                              count));
      last = in + end - 16;
      ftime = 1;
      ok = 0;
      pos = end;
      offset += 16 * static_cast<std::uint64_t>(count);
    }
    if (pos < got) {
      // A short group is never folded, so the end of the data always shows.
      // It is the file's last, so last and offset are not needed after it.
      out_commit(
          format_line(out_reserve(line_room), offset, in + pos, static_cast<int>(got - pos)));
      break;
    }
    if (last != buf1) {
      std::memcpy(buf1, last, 16);  // the next read overwrites the block
      last = buf1;
    }
    if (got < block) {
      break;
    }
    if (type != S_IFREG) {
      out_flush();  // a pipe or device may keep the next read waiting
    }
  }
  const bool failed = std::ferror(fp) != 0;
  (void)std::fclose(fp);
  fp = nullptr;
  if (failed) {
    report("Error:fread  ", name);
    return 1;
  }
  return 0;
}
