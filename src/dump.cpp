#include "dump.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "line.h"
#include "out.h"

std::FILE *fp = nullptr;

namespace {

// Read size; a multiple of 16, so only the last group of a file can be short.
constexpr std::size_t block = 64 * 1024;
unsigned char in[block];

// The error lines end in a newline and one space.
void report(const char *what, const char *name) {
  out_text(what);
  out_text(name);
  out_bytes("\n ", 2);
}

bool is_directory(std::FILE *f) {
  struct stat st {};
  return fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int process(const char *name) {
  int ok = 0;  // a "*" was printed since the last dump line
  fp = std::fopen(name, "r");
  if (fp == nullptr || is_directory(fp)) {
    if (fp != nullptr) {
      std::fclose(fp);
    }
    report("Error:fopen  ", name);
    return 1;
  }
  // Reads go straight into the block, with no stdio buffer in between.
  std::setvbuf(fp, nullptr, _IONBF, 0);

  unsigned char buf1[16];  // the group of the last dump line
  std::uint64_t offset = 0;
  int ftime = 0;  // a dump line has been printed
  std::size_t got = 0;
  // fread fills the whole block unless the data end or a read fails, so the
  // groups stay whole across short reads from pipes and terminals.
  while (!out_pipe_closed() && (got = std::fread(in, 1, block, fp)) > 0) {
    for (std::size_t pos = 0; pos < got; pos += 16) {
      const unsigned char *buf = in + pos;
      const int l = static_cast<int>(std::min<std::size_t>(16, got - pos));
      // A short group is never folded, so the end of the data always shows.
      if (ftime != 0 && l == 16 && std::memcmp(buf, buf1, 16) == 0) {
        if (ok == 0) {
          out_bytes("*\n", 2);
          ok = 1;
        }
      } else {
        out_commit(format_line(out_reserve(out_line_room), offset, buf, l));
        // A short group is the file's last, so buf1 is not needed after it.
        if (l == 16) {
          std::memcpy(buf1, buf, 16);
        }
        ftime = 1;
        ok = 0;
      }
      offset += 16;
    }
    if (got < block) {
      break;
    }
  }
  const bool failed = std::ferror(fp) != 0;
  std::fclose(fp);
  fp = nullptr;
  if (failed) {
    report("Error:fread  ", name);
    return 1;
  }
  return 0;
}
