// Processor dispatch: the x86-64 binaries run under qemu-user as processors
// with neither AVX nor AVX2, with AVX alone, with both, and with both but no
// XSAVE to enable them, and one without SSSE3 either, take the formatter and
// the decoder each one allows (seen in the instructions qemu translates from
// the binary's own code): nibrox prints the same bytes as the reference, on
// every byte value in every column, folds and a short last line, and
// nibrox-undump turns that dump back into the same bytes, both as built and
// as undump_probe, which asks the processor itself as the Windows build does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "support/compare.h"
#include "support/reference.h"
#include "support/run.h"

namespace {

constexpr const char *qemu = "/usr/bin/qemu-x86_64";
// How the emulator is run: with no core file of its own when an instruction
// is missing, and no library preloaded into the emulated program (faketime's,
// in the package's reproducibility check, itself takes SSSE3 instructions a
// processor without them faults on).
constexpr const char *emulated = "ulimit -c 0; unset LD_PRELOAD; exec \"$@\"";

// The tests are built as the program is: with the sanitizers, or not.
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

enum class path { portable, avx, avx2 };
// nibrox-undump's decoders.
enum class decoder { portable, ssse3, avx2 };

struct cpu_case {
  const char *id;
  const char *cpu;  // qemu's -cpu model
  path taken;
};

void PrintTo(const cpu_case &c, std::ostream *os) { *os << c.id; }

// The instructions qemu translated from the binary's code (not the C
// library's), as its in_asm and page logs show them.
struct seen {
  bool any_vex = false;      // any VEX-encoded instruction: AVX at least
  bool any_ymm = false;      // any 256-bit register: AVX2 here
  bool xmm_shuffle = false;  // vpshufb on 128-bit registers: the AVX formatter
  bool ymm_shuffle = false;  // vpshufb on 256-bit registers: the AVX2 one
  bool sse_shuffle = false;  // pshufb, the SSSE3 encoding: undump's SSSE3 decoder
  bool code_found = false;   // the log named the binary's code
};

seen read_log(const std::string &log) {
  std::ifstream lines(log);
  const std::regex code_edge(R"(^(start_code|end_code)\s+0x([0-9a-f]+))");
  const std::regex insn(R"(^0x([0-9a-f]+):\s+(?:[0-9a-f]{2} )+\s*(\S+)\s*(.*)$)");
  unsigned long start = 0;
  unsigned long end = 0;
  seen s;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, code_edge)) {
      (m[1] == "start_code" ? start : end) = std::stoul(m[2], nullptr, 16);
      continue;
    }
    if (!std::regex_match(line, m, insn)) {
      continue;
    }
    const unsigned long at = std::stoul(m[1], nullptr, 16);
    if (at < start || at >= end) {
      continue;
    }
    s.code_found = true;
    const std::string op = m[2];
    const std::string args = m[3];
    const bool ymm = args.find("%ymm") != std::string::npos;
    s.any_vex = s.any_vex || op[0] == 'v';
    s.any_ymm = s.any_ymm || ymm;
    s.xmm_shuffle = s.xmm_shuffle || (op == "vpshufb" && args.find("%xmm") != std::string::npos);
    s.ymm_shuffle = s.ymm_shuffle || (op == "vpshufb" && ymm);
    s.sse_shuffle = s.sse_shuffle || op == "pshufb";
  }
  return s;
}

// True when path names an x86-64 ELF executable (not a script, not 32-bit).
bool is_x86_64_elf(const std::string &path) {
  const std::string head = read_file(path).substr(0, 20);
  return head.size() == 20 && head.rfind("\177ELF\2", 0) == 0 && head[18] == 62 && head[19] == 0;
}

// Every byte value in every column, a run of equal groups, an odd number of
// groups after it and a short last group.
std::string fixture() {
  std::string data;
  for (int b = 0; b < 256; ++b) {
    for (int col = 0; col < 16; ++col) {
      data += static_cast<char>((b + 17 * col) & 0xff);
    }
  }
  data += std::string(5 * 16, 'z') + random_bytes(3 * 16 + 7, 61);
  return data;
}

// What qemu says of features its emulation lacks is no output of nibrox's.
std::string without_qemu_warnings(const std::string &err) {
  return std::regex_replace(err, std::regex("qemu-x86_64: warning: [^\n]*\n"), "");
}

class Dispatch : public testing::TestWithParam<cpu_case> {};

// Why program cannot be checked here, or "".
std::string cannot_check(const std::string &program) {
  if (std::getenv("NIBROX_TEST_LAUNCHER") != nullptr) {
    return "the Windows build does not run under qemu-user";
  }
  if (!is_x86_64_elf(program)) {
    return program + " is not an x86-64 binary: no dispatch to check";
  }
  if (sanitized) {
    return "AddressSanitizer's shadow memory does not map under qemu-user: the sanitized binary "
           "never ends there";
  }
  if (access(qemu, X_OK) != 0) {
    return std::string(qemu) + " is not installed (qemu-user)";
  }
  return "";
}

// Runs program under qemu as the processor cpu, logging what it translates.
run_result run_as(const std::string &cpu, const std::string &program, const std::string &arg,
                  const std::string &log) {
  run_options o;
  o.program = "/bin/sh";
  o.timeout_ms = 60000;
  return run(
      {"-c", emulated, "sh", qemu, "-cpu", cpu, "-d", "in_asm,page", "-D", log, program, arg}, o);
}

TEST_P(Dispatch, EachProcessorTakesItsPathAndPrintsTheSameBytes) {
  const cpu_case &c = GetParam();
  if (const std::string why = cannot_check(nibrox_bin()); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string dir = temp_dir();
  const std::string f = dir + "/every-byte";
  const std::string log = dir + "/qemu.log";
  const std::string data = fixture();
  write_file(f, data);
  const std::string want = header(f) + dump_of(data);

  EXPECT_TRUE(same_text(run({f}).out, want)) << "the native run";
  const run_result r = run_as(c.cpu, nibrox_bin(), f, log);
  EXPECT_EQ(r.status, 0) << "132 is SIGILL: an instruction this processor lacks";
  EXPECT_EQ(without_qemu_warnings(r.err), "");
  EXPECT_TRUE(same_text(r.out, want));

  const seen s = read_log(log);
  ASSERT_TRUE(s.code_found) << "no instruction of the binary's code in " << log;
  switch (c.taken) {
    case path::portable:
      EXPECT_FALSE(s.any_vex) << "an AVX instruction on a processor without AVX";
      break;
    case path::avx:
      EXPECT_TRUE(s.xmm_shuffle) << "the AVX formatter is not used";
      EXPECT_FALSE(s.any_ymm) << "an AVX2 instruction on a processor without AVX2";
      break;
    case path::avx2:
      EXPECT_TRUE(s.ymm_shuffle) << "the AVX2 formatter is not used";
      break;
  }
}

const cpu_case cpu_cases[] = {
    {"Nehalem", "Nehalem", path::portable},
    {"SandyBridge", "SandyBridge", path::avx},
    {"Haswell", "Haswell", path::avx2},
    // AVX2 in the processor, but its vector state not enabled (no XSAVE):
    // neither AVX nor AVX2 may run.
    {"HaswellWithoutXsave", "Haswell,-xsave", path::portable},
    {"NehalemWithoutSsse3", "Nehalem,-ssse3", path::portable},
};

INSTANTIATE_TEST_SUITE_P(Processors, Dispatch, testing::ValuesIn(cpu_cases),
                         [](const auto &info) { return std::string(info.param.id); });

struct undump_cpu_case {
  const char *id;
  const char *cpu;  // qemu's -cpu model
  decoder decodes;
};

void PrintTo(const undump_cpu_case &c, std::ostream *os) { *os << c.id; }

const undump_cpu_case undump_cpu_cases[] = {
    {"Core2", "Conroe", decoder::ssse3},  // SSSE3 and nothing newer
    {"SandyBridge", "SandyBridge", decoder::ssse3},
    {"Haswell", "Haswell", decoder::avx2},
    {"HaswellWithoutXsave", "Haswell,-xsave", decoder::ssse3},
    {"NehalemWithoutSsse3", "Nehalem,-ssse3", decoder::portable},  // SSE4.2, not SSSE3
};

// Each processor runs nibrox-undump as built, which reads the features from
// the C library's record where it keeps one, and one that asks the processor
// itself, as the Windows build does.
struct undump_program {
  const char *id;
  const char *path;
};

const undump_program undump_programs[] = {
    {"AsBuilt", NIBROX_UNDUMP_BIN},
    {"Probing", NIBROX_UNDUMP_PROBE_BIN},
};

void PrintTo(const undump_program &p, std::ostream *os) { *os << p.id; }

class UndumpDispatch : public testing::TestWithParam<std::tuple<undump_cpu_case, undump_program>> {
};

// The dump of the fixture, turned back by nibrox-undump.
TEST_P(UndumpDispatch, EachProcessorTakesItsDecoderAndGivesTheSameBytes) {
  const undump_cpu_case &c = std::get<0>(GetParam());
  const std::string program = std::get<1>(GetParam()).path;
  if (const std::string why = cannot_check(program); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string dir = temp_dir();
  const std::string dump = dir + "/every-byte.dump";
  const std::string log = dir + "/qemu.log";
  const std::string data = fixture();
  write_file(dump, header("every-byte") + dump_of(data));
  const run_result r = run_as(c.cpu, program, dump, log);
  EXPECT_EQ(r.status, 0) << "132 is SIGILL: an instruction this processor lacks";
  EXPECT_EQ(without_qemu_warnings(r.err), "");
  EXPECT_TRUE(same_text(r.out, data));

  const seen s = read_log(log);
  ASSERT_TRUE(s.code_found) << "no instruction of the binary's code in " << log;
  switch (c.decodes) {
    case decoder::portable:
      EXPECT_FALSE(s.sse_shuffle) << "the SSSE3 decoder on a processor without SSSE3";
      EXPECT_FALSE(s.any_vex) << "an AVX instruction on a processor without AVX";
      break;
    case decoder::ssse3:
      EXPECT_TRUE(s.sse_shuffle) << "the SSSE3 decoder is not used";
      EXPECT_FALSE(s.any_vex) << "an AVX instruction where AVX2 may not run";
      break;
    case decoder::avx2:
      EXPECT_TRUE(s.ymm_shuffle) << "the AVX2 decoder is not used";
      EXPECT_FALSE(s.sse_shuffle) << "the SSSE3 decoder where AVX2 runs";
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Processors, UndumpDispatch,
                         testing::Combine(testing::ValuesIn(undump_cpu_cases),
                                          testing::ValuesIn(undump_programs)),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).id) + "_" +
                                  std::get<1>(info.param).id;
                         });

}  // namespace
