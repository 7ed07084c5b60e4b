// nibrox-undump on processors with and without SSSE3, as a user runs it:
// the decoder each allows, and the same bytes back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "run.h"

namespace {

// nibrox-undump as the tests run it: $NIBROX_TEST_UNDUMP when set (another
// build), after $NIBROX_TEST_LAUNCHER when that is set, else the one built
// here. The words that run it.
std::vector<std::string> undump_command() {
  std::vector<std::string> words;
  if (const char *launcher = std::getenv("NIBROX_TEST_LAUNCHER")) {
    words.emplace_back(launcher);
  }
  const char *env = std::getenv("NIBROX_TEST_UNDUMP");
  words.emplace_back(env != nullptr && *env != '\0' ? env : NIBROX_UNDUMP_BIN);
  return words;
}

// The x86-64 nibrox-undump run under qemu-user as processors with and
// without SSSE3: the decoder each allows (seen in the instructions qemu
// translates from the binary's own code, not the C library's), and the
// same bytes back.
struct cpu_case {
  const char *id;
  const char *cpu;  // qemu's -cpu model
  bool ssse3;       // the SSSE3 decoder runs
};

void PrintTo(const cpu_case &c, std::ostream *os) { *os << c.id; }

const cpu_case cpu_cases[] = {
    {"Core2", "Conroe", true},  // SSSE3 and nothing newer
    {"NehalemWithoutSsse3", "Nehalem,-ssse3", false},
    {"Haswell", "Haswell", true},
};

// Whether qemu's in_asm and page logs show a pshufb inside the binary's code.
bool shuffles_in_code(const std::string &log) {
  std::istringstream lines(read_file(log));
  const std::regex code_edge(R"(^(start_code|end_code)\s+0x([0-9a-f]+))");
  const std::regex insn(R"(^0x([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(\S+))");
  unsigned long start = 0;
  unsigned long end = 0;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, code_edge)) {
      (m[1] == "start_code" ? start : end) = std::stoul(m[2], nullptr, 16);
    } else if (std::regex_search(line, m, insn) && m[2] == "pshufb") {
      const unsigned long at = std::stoul(m[1], nullptr, 16);
      found = found || (at >= start && at < end);
    }
  }
  return found;
}

// The tests are built as the programs are: with the sanitizers, or not.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NIBROX_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(NIBROX_TEST_ASAN)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

class UndumpDispatch : public testing::TestWithParam<cpu_case> {};

TEST_P(UndumpDispatch, EachProcessorTakesItsDecoderAndGivesTheSameBytes) {
  const cpu_case &c = GetParam();
  const std::string program = undump_command().back();
  const std::string head = read_file(program).substr(0, 20);
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr || head.size() < 20 ||
      head.rfind("\177ELF\2", 0) != 0 || head[18] != 62) {
    GTEST_SKIP() << program << " is no x86-64 binary: no SSSE3 dispatch to check";
  }
  if (sanitized) {
    GTEST_SKIP() << "AddressSanitizer's shadow memory does not map under qemu-user";
  }
  if (access("/usr/bin/qemu-x86_64", X_OK) != 0) {
    GTEST_SKIP() << "/usr/bin/qemu-x86_64 is not installed (qemu-user)";
  }
  const std::string dir = temp_dir();
  const std::string data = random_bytes(4096, 5);
  write_file(dir + "/f", data);
  write_file(dir + "/d", run({dir + "/f"}).out);
  run_options o;
  o.program = "/bin/sh";  // no core file of the emulator's when an instruction is missing
  o.timeout_ms = 60000;
  const std::string log = dir + "/qemu.log";
  const run_result r = run({"-c", "ulimit -c 0; exec \"$@\"", "sh", "/usr/bin/qemu-x86_64", "-cpu",
                            c.cpu, "-d", "in_asm,page", "-D", log, program, dir + "/d"},
                           o);
  EXPECT_EQ(r.status, 0) << "132 is SIGILL: an instruction this processor lacks";
  // What qemu says of features its emulation lacks is no output of the program's.
  EXPECT_EQ(std::regex_replace(r.err, std::regex("qemu-x86_64: warning: [^\n]*\n"), ""), "");
  EXPECT_TRUE(same_text(r.out, data));
  EXPECT_EQ(shuffles_in_code(log), c.ssse3);
}

INSTANTIATE_TEST_SUITE_P(Edge, UndumpDispatch, testing::ValuesIn(cpu_cases),
                         [](const auto &info) { return std::string(info.param.id); });

}  // namespace
