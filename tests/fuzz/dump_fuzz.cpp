// libFuzzer target: arbitrary bytes go through process(), the program's own
// dump, from a file; the output must equal the plain reference dump. The last
// bytes of an input choose how it is read: the sizes of the reads, as a
// stream or as a regular file, with its pages of zeros made holes or not, or
// with runs of zeros of a chosen length taken for holes wherever they lie;
// and a read or a write that fails. What shows before a failure must be the
// reference's, then the run must stop with an error. The vector and portable
// line formatters must also agree on every full group, and nibrox-undump's
// reader must turn the dump back into the bytes it shows (a prefix of them
// when a write failed), refuse the dump cut inside one of its lines, and
// place its lines alone, some left out, as a fragment over other bytes. In
// the name mode the bytes are a file name instead, shown as on a terminal.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/reference.h"
#include "common/format.h"
#include "fuzz_input.h"
#include "undump/out.h"
#include "undump/parse.h"
#include "viewer/dump.h"
#include "viewer/line.h"
#include "viewer/out.h"

namespace {

int in_fd = -1;
std::string in_path;

// What the driver prints before a dump, so there is something to flush.
constexpr char before[] = "El archivo visualizado es: x\n\n";

std::string read_all(int fd) {
  std::string s;
  char chunk[65536];
  off_t at = 0;
  for (ssize_t n; (n = pread(fd, chunk, sizeof chunk, at)) > 0; at += n) {
    s.append(chunk, static_cast<std::size_t>(n));
  }
  return s;
}

void check(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "mismatch: %s\n", what);
    std::abort();
  }
}

void fresh_output() {
  fuzz_out_reset();
  if (ftruncate(1, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) {
    std::abort();
  }
}

// Turns the file's whole pages of zeros into holes.
void punch_zero_pages(const std::uint8_t *data, std::size_t size) {
  constexpr std::size_t page = 4096;
  for (std::size_t at = 0; at + page <= size; at += page) {
    bool zero = true;
    for (std::size_t i = at; i < at + page && zero; ++i) {
      zero = data[i] == 0;
    }
    if (zero && fallocate(in_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                          page) != 0) {
      std::abort();
    }
  }
}

// Unicode's well-formed UTF-8 sequences of two bytes or more: the range of
// the first byte, then of the second; any later byte is 80 to BF.
struct utf8_row {
  unsigned char lo1, hi1, lo2, hi2;
  int len;
};
constexpr utf8_row utf8_rows[] = {
    {0xc2, 0xdf, 0x80, 0xbf, 2}, {0xe0, 0xe0, 0xa0, 0xbf, 3}, {0xe1, 0xec, 0x80, 0xbf, 3},
    {0xed, 0xed, 0x80, 0x9f, 3}, {0xee, 0xef, 0x80, 0xbf, 3}, {0xf0, 0xf0, 0x90, 0xbf, 4},
    {0xf1, 0xf3, 0x80, 0xbf, 4}, {0xf4, 0xf4, 0x80, 0x8f, 4},
};

// The length of the well-formed sequence at s, else 0.
int utf8_length(const std::string &s, std::size_t i) {
  for (const utf8_row &r : utf8_rows) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (i + static_cast<std::size_t>(r.len) > s.size() || b(0) < r.lo1 || b(0) > r.hi1 ||
        b(1) < r.lo2 || b(1) > r.hi2) {
      continue;
    }
    bool ok = true;
    for (int k = 2; k < r.len; ++k) {
      ok = ok && b(k) >= 0x80 && b(k) <= 0xbf;
    }
    return ok ? r.len : 0;
  }
  return 0;
}

bool control(unsigned c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// A name on a terminal: each control character, as a byte or as a UTF-8
// sequence (only U+0080 to U+009F have two bytes and are controls), is one
// '?'; every other byte is itself.
std::string shown_on_terminal(const std::string &name) {
  std::string s;
  for (std::size_t i = 0; i < name.size();) {
    const int len = utf8_length(name, i);
    const auto c = static_cast<unsigned char>(name[i]);
    if (len == 2 && control(((c & 0x1fU) << 6) | (name[i + 1] & 0x3fU))) {
      s += '?';
      i += 2;
    } else if (len > 0) {
      s.append(name, i, static_cast<std::size_t>(len));
      i += static_cast<std::size_t>(len);
    } else {
      s += control(c) ? '?' : static_cast<char>(c);
      ++i;
    }
  }
  return s;
}

// What reaches the terminal drives nothing: no C0 byte, DEL or ESC, and no
// C1 control, as a raw byte or in UTF-8.
bool inert(const std::string &s) {
  for (std::size_t i = 0; i < s.size();) {
    const int len = utf8_length(s, i);
    const auto c = static_cast<unsigned char>(s[i]);
    if (len == 2 && c == 0xc2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
      return false;
    }
    if (len == 0 && control(c)) {
      return false;
    }
    i += len > 0 ? static_cast<std::size_t>(len) : 1;
  }
  return true;
}

void check_name(const std::uint8_t *data, std::size_t size) {
  std::string name(reinterpret_cast<const char *>(data), size);
  name = name.substr(0, name.find('\0'));
  fresh_output();
  fuzz_name_shown(name.c_str());
  out_flush();
  const std::string shown = read_all(1);
  check(shown == shown_on_terminal(name), "name differs from its terminal form");
  check(inert(shown), "a control character reaches the terminal");
}

// A dump in memory, handed out in reads of varying sizes.
struct text_source {
  const std::string *text;
  std::size_t at;
  std::uint32_t seed;
};

long read_text(void *ctx, unsigned char *dst, std::size_t n) {
  auto *t = static_cast<text_source *>(ctx);
  t->seed = t->seed * 1103515245U + 12345U;
  std::size_t part = std::min<std::size_t>(n, t->text->size() - t->at);
  if ((t->seed >> 16) % 4 != 0) {
    part = std::min<std::size_t>(part, 1 + (t->seed >> 8) % 300);
  }
  std::memcpy(dst, t->text->data() + t->at, part);
  t->at += part;
  return static_cast<long>(part);
}

// The dump read back: the bytes it gives, and how the reading ended.
std::string undump_text(const std::string &dump, std::uint32_t seed, undump_status *status) {
  fuzz_fail_write(-1, 0);
  fresh_output();
  text_source t{&dump, 0, seed};
  const dump_source src{read_text, &t, "dump"};
  *status = undump(src);
  check(uout_finish(), "the undump's output failed");
  return read_all(1);
}

// Dump lines start with an offset, in lowercase digits; no other line does
// (an error line's E is upper case).
bool offset_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The dump cut inside one of its dump lines (from the body at on), before
// that line's character column, both chosen from the bytes: the reader must
// refuse it, having written no byte of that line or after it. Nothing to
// cut in a dump with no dump line.
void check_cut(const std::string &dump, std::size_t body, const std::string &bytes,
               std::uint32_t seed) {
  std::uint64_t h = 14695981039346656037U;  // FNV-1a
  for (const char c : bytes) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211U;
  }
  std::vector<std::size_t> starts;  // of the dump lines
  for (std::size_t at = body; at < dump.size();) {
    if (offset_digit(dump[at])) {
      starts.push_back(at);
    }
    const std::size_t nl = dump.find('\n', at);
    at = nl == std::string::npos ? dump.size() : nl + 1;
  }
  if (starts.empty()) {
    return;
  }
  const std::size_t start = starts[h % starts.size()];
  // The character column starts after the two spaces that end the hex one.
  const std::size_t digits = dump.find(' ', start) - start;
  const std::size_t column = dump.find("  ", start + digits + 4) + 2 - start;
  const std::size_t keep = 1 + (h >> 32) % column;
  undump_status status = undump_status::whole;
  const std::string back = undump_text(dump.substr(0, start + keep), seed, &status);
  check(status == undump_status::malformed, "a dump cut inside a line was taken");
  const auto offset = std::strtoull(dump.substr(start, digits).c_str(), nullptr, 16);
  check(back.size() <= offset && bytes.compare(0, back.size(), back) == 0,
        "a dump cut inside a line gave bytes from that line on");
}

// The dump's lines alone (from the body at on), some of them left out, as
// a fragment over a file of other bytes, shorter or longer than the dumped
// ones, both chosen from the seed: each line kept, and each run of a "*",
// must land at its offset, and the bytes under the lines left out, and past
// the last one, must stay. A line next to a "*" is kept, as the "*" needs
// it. Nothing to check for a dump with no line.
void check_fragment(const std::string &dump, std::size_t body, const std::string &bytes,
                    std::uint32_t seed) {
  std::vector<std::string> lines;
  for (std::size_t at = body; at < dump.size();) {
    const std::size_t nl = std::min(dump.find('\n', at), dump.size());
    lines.push_back(dump.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.empty()) {
    return;
  }
  std::uint32_t h = seed * 2654435761U + 1;
  std::string file(static_cast<std::size_t>(h % (bytes.size() + 64)), '\0');
  for (std::size_t i = 0; i < file.size(); ++i) {
    file[i] = static_cast<char>('a' + i % 23);
  }
  std::string fragment;
  std::vector<bool> kept(bytes.size(), true);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool star_near = lines[i] == "*" || (i > 0 && lines[i - 1] == "*") ||
                           (i + 1 < lines.size() && lines[i + 1] == "*");
    h = h * 1103515245U + 12345U;
    if (!star_near && (h >> 16) % 3 == 0) {
      const auto off = std::strtoull(lines[i].c_str(), nullptr, 16);
      for (std::size_t k = off; k < std::min<std::size_t>(off + line_bytes, bytes.size()); ++k) {
        kept[k] = false;
      }
      continue;
    }
    fragment += lines[i] + "\n";
  }
  std::string want = file;
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (kept[k]) {
      want.resize(std::max(want.size(), k + 1), '\0');
      want[k] = bytes[k];
    }
  }
  fuzz_fail_write(-1, 0);
  fresh_output();
  if (pwrite(1, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    std::abort();
  }
  text_source t{&fragment, 0, seed};
  const dump_source src{read_text, &t, "fragment"};
  check(fragment.empty() || undump(src) == undump_status::whole,
        "a fragment of a dump was not read whole");
  check(uout_finish(), "the fragment's output failed");
  check(read_all(1) == want, "a fragment's lines did not land at their offsets alone");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  in_fd = memfd_create("nibrox-in", 0);
  const int out_fd = memfd_create("nibrox-out", 0);
  if (in_fd < 0 || out_fd < 0 || dup2(out_fd, 1) < 0) {
    std::abort();
  }
  in_path = "/proc/self/fd/" + std::to_string(in_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *input, std::size_t input_size) {
  // The control bytes at the end: the mode (bit 0: a stream; bit 1: zero
  // pages made holes; bits 2-7: the shortest run of zeros taken for a hole,
  // 0 for none), the seed of the read sizes, then the fault (its low two
  // bits: 0 none, 1 a read fails, 2 a write fails after part / 63 of its
  // bytes, with part its other six bits; 3 the name mode) and the number of
  // the read or write call that fails.
  constexpr std::size_t control = 8;
  std::uint8_t mode = 0;
  std::uint32_t seed = 0;
  std::uint8_t fault = 0;
  long at = 0;
  std::size_t size = input_size;
  if (input_size >= control) {
    size = input_size - control;
    const std::uint8_t *c = input + size;
    mode = c[0];
    seed = std::uint32_t{c[1]} << 24 | std::uint32_t{c[2]} << 16 | std::uint32_t{c[3]} << 8 | c[4];
    fault = c[5];
    at = c[6] << 8 | c[7];
  }
  const std::uint8_t *data = input;
  fuzz_fail_read((fault & 3) == 1 ? at : -1);
  fuzz_fail_write((fault & 3) == 2 ? at : -1, fault >> 2);
  if ((fault & 3) == 3) {
    check_name(data, size);
    return 0;
  }
  fuzz_stream = (mode & 1) != 0;
  fuzz_reads(seed);
  fuzz_holes(data, size, mode >> 2);
  if (ftruncate(in_fd, 0) != 0 || pwrite(in_fd, data, size, 0) != static_cast<ssize_t>(size) ||
      lseek(in_fd, 0, SEEK_SET) != 0) {
    std::abort();
  }
  if ((mode & 2) != 0) {
    punch_zero_pages(data, size);
  }
  fresh_output();
  out_text(before);
  const bool dumped = process(in_path.c_str());
  const bool closed = out_finish();
  const int status = !dumped || !closed ? 1 : 0;
  const std::string out = read_all(1);
  const std::string whole = before + reference_dump(data, size);
  if (fuzz_write_failed) {
    // A prefix of the dump, then nothing more: no write, read or open.
    check(status == 1, "a failed write did not fail the run");
    check(out.size() <= whole.size() && whole.compare(0, out.size(), out) == 0,
          "what was written before the failure is not the start of the dump");
    check(fuzz_writes_after_failure == 0, "written after a failed write");
    check(fuzz_reads_after_failure == 0 && fuzz_opens_after_failure == 0,
          "read after a failed write");
  } else if (fuzz_read_failed_at >= 0) {
    const auto read = static_cast<std::size_t>(fuzz_read_failed_at);
    check(!dumped && status == 1, "a failed read did not fail the dump");
    check(out == before + reference_dump(data, read) + "Error:fread  " + in_path + "\n ",
          "dump before a failed read differs from the reference");
  } else {
    check(status == 0, "process failed");
    check(out == whole, "dump differs from the reference");
  }

  // The whole run's output: banner, header, then what process() wrote.
  const std::string dump =
      std::string(banner) + header_prefix + in_path + header_end +
      (out.size() > std::strlen(before) ? out.substr(std::strlen(before)) : "");
  const std::string bytes(reinterpret_cast<const char *>(data), size);
  const bool write_failed = fuzz_write_failed;  // reset for the reader's own writes
  undump_status undumped = undump_status::whole;
  const std::string back = undump_text(dump, seed, &undumped);
  if (write_failed) {
    check(back.size() <= bytes.size() && bytes.compare(0, back.size(), back) == 0,
          "a cut dump read back is not the start of the bytes");
  } else if (fuzz_read_failed_at >= 0) {
    check(undumped == undump_status::file_error, "a dump with a read error read back as whole");
    check(back == bytes.substr(0, static_cast<std::size_t>(fuzz_read_failed_at)),
          "a dump with a read error read back differs from the bytes read");
  } else {
    check(undumped == undump_status::whole, "the dump was not read back whole");
    check(back == bytes, "the dump read back differs from the bytes");
  }
  const std::size_t body = std::strlen(banner) + std::strlen(header_prefix) + in_path.size() + 2;
  if (!write_failed) {
    check_cut(dump, body, bytes, seed);
  }
  if (!write_failed && fuzz_read_failed_at < 0) {
    check_fragment(dump, body, bytes, seed);
  }

  const int full = static_cast<int>(size / 16);
  if (full > 0 && best_simd() != simd::none) {
    std::string fast(static_cast<std::size_t>(full) * line_room, '\0');
    std::string plain(fast.size(), '\0');
    const std::uint64_t offset = size > 8 ? (data[0] | std::uint64_t{data[1]} << 40) << 4 : 0;
    fast.resize(static_cast<std::size_t>(
        format_lines_using(best_simd(), fast.data(), offset, data, full) - fast.data()));
    plain.resize(static_cast<std::size_t>(
        format_lines_using(simd::none, plain.data(), offset, data, full) - plain.data()));
    check(fast == plain, "vector and portable formatters differ");
  }
  return 0;
}
