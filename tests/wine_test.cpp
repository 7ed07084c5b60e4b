// The Windows program's writes as Wine traces them, in the Linux build's
// suite run against nibrox.exe under Wine by the Windows build; the Linux
// build's own run leaves them out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

constexpr std::size_t stream_cap = 64 * 1024;
constexpr std::size_t line_reserve = 8 * 1024;  // the most one line or name part reserves

// The Windows build under Wine (the launcher): Wine's trace of NtWriteFile
// (its file channel, on the program's stderr) shows the length asked of
// each write. Into a file, whole 128 KiB pieces on 128 KiB boundaries of the
// file; into a pipe, whose size a Windows program leaves as it is, or a
// device, pieces flushed before they pass 64 KiB. Only the last write is shorter.
struct wine_case {
  const char *id;
  const char *script;   // for sh -c: $0 is the output file, the rest runs nibrox
  std::size_t old;      // bytes the shell writes into the file first
  bool to_file;         // stdout is the file, else the test's pipe or a device
  bool device = false;  // stdout is a device the script names: no bytes to compare
};

void PrintTo(const wine_case &c, std::ostream *os) { *os << c.id; }

class Trace : public testing::TestWithParam<wine_case> {};

TEST_P(Trace, WritesFitWhatStdoutIs) {
  const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER");
  if (launcher == nullptr || std::string(launcher).find("wine") == std::string::npos) {
    GTEST_SKIP() << "the Windows build under Wine";
  }
  const wine_case &c = GetParam();
  const std::string dir = temp_dir();
  const std::string f = dir + "/data";
  const std::string out = dir + "/out";
  const std::string data = random_bytes(300007, 61);
  write_file(f, data);
  run_options o;
  o.program = "/bin/sh";
  std::vector<std::string> args{"-c", c.script, out};
  const std::vector<std::string> names{f};
  for (char *a : nibrox_argv(names)) {
    if (a != nullptr) {
      args.emplace_back(a);
    }
  }
  // Wine's other channels, kept quiet by the caller's WINEDEBUG, stay so.
  const char *before = std::getenv("WINEDEBUG");
  const std::string kept = before != nullptr ? before : "";
  setenv("WINEDEBUG", "-all,trace+file", 1);
  const run_result r = run(args, o);
  if (before != nullptr) {
    setenv("WINEDEBUG", kept.c_str(), 1);
  } else {
    unsetenv("WINEDEBUG");
  }
  EXPECT_EQ(r.status, 0);
  if (!c.device) {
    const std::string got = c.to_file ? read_file(out).substr(c.old) : r.out;
    EXPECT_TRUE(same_text(got, header(f) + dump_of(data)));
  }

  // "NtWriteFile (handle,event,apc,apc_user,io_status,buffer,length,offset,key)"
  const std::regex call(R"(:NtWriteFile \((0x[0-9a-f]+),(?:[^,]*,){5}0x([0-9a-f]+),)");
  std::vector<std::size_t> sizes;
  std::string handle;
  for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), call);
       it != std::sregex_iterator(); ++it) {
    handle = handle.empty() ? (*it)[1].str() : handle;
    EXPECT_EQ((*it)[1].str(), handle) << "nibrox writes only stdout";
    sizes.push_back(std::stoul((*it)[2].str(), nullptr, 16));
  }
  ASSERT_FALSE(sizes.empty()) << "no trace of the writes";
  constexpr std::size_t file_piece = 128 * 1024;
  std::size_t at = c.old;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    at += sizes[i];
    EXPECT_LE(sizes[i], c.to_file ? file_piece : stream_cap)
        << "write " << i << " of " << sizes.size() << " is larger than a piece";
    if (i + 1 == sizes.size()) {
      continue;
    }
    if (c.to_file) {
      EXPECT_EQ(at % file_piece, 0U) << "write " << i << " of " << sizes[i] << " bytes";
    } else {
      EXPECT_GT(sizes[i], stream_cap - line_reserve) << "write " << i << " is flushed early";
    }
  }
  // Every byte of the dump went through a write in the trace, in several.
  EXPECT_EQ(at - c.old, header(f).size() + dump_of(data).size()) << "bytes the trace does not show";
  EXPECT_GE(sizes.size(), 3U);
}

const wine_case wine_cases[] = {
    {"IntoANewFile", R"(exec "$@" >"$0")", 0, true},
    // Wine cannot tell a Linux descriptor opened for appending from one that
    // is not: the file is written at 100 here, after the shell's own bytes.
    {"IntoAFileAt100", R"({ printf "%100s" ""; exec "$@"; } >"$0")", 100, true},
    {"IntoAPipe", R"(exec "$@")", 0, false},
    // Opened at its start, not at its end: the pieces keep to the file's own
    // boundaries from there.
    {"InPlaceOverALongerFile", R"(printf "%5000s" "" >"$0"; exec "$@" 1<>"$0")", 0, true},
    // A device is no file: written as a pipe is.
    {"IntoDevNull", R"(exec "$@" >/dev/null)", 0, false, true},
};

INSTANTIATE_TEST_SUITE_P(Wine, Trace, testing::ValuesIn(wine_cases),
                         [](const auto &info) { return std::string(info.param.id); });
}  // namespace
