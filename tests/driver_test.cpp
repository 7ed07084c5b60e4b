// The command line as a whole: several files, names that fail, odd names,
// standard output that cannot be written, and the exit status.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

namespace {

const std::string line16 =
    "0000    30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66  0123456789abcdef\n";

struct fixture {
  std::string dir = temp_dir();
  std::string good = dir + "/good.bin";
  std::string missing = dir + "/missing.bin";
  fixture() { write_file(good, "0123456789abcdef"); }
};

TEST(Driver, NoArgumentsPrintsNothing) {
  const run_result r = run({});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Driver, MissingNameInTheMiddleDoesNotStopTheRest) {
  fixture fx;
  const run_result r = run({fx.good, fx.missing, fx.good});
  // The error line ends in a newline and one space, so the next banner
  // follows that space.
  EXPECT_EQ(r.out, header(fx.good) + line16 + header(fx.missing) + "Error:fopen  " + fx.missing +
                       "\n " + header(fx.good) + line16);
  EXPECT_EQ(r.status, 1);
}

TEST(Driver, MissingNameAtTheEndLeavesTheLoneSpace) {
  fixture fx;
  const run_result r = run({fx.good, fx.missing});
  EXPECT_EQ(r.out,
            header(fx.good) + line16 + header(fx.missing) + "Error:fopen  " + fx.missing + "\n ");
  EXPECT_EQ(r.status, 1);
}

TEST(Driver, EachFileStartsAfresh) {
  fixture fx;
  // The second file's first group equals the first file's last line; it is
  // printed all the same, and a name given twice is dumped twice.
  const run_result r = run({fx.good, fx.good});
  EXPECT_EQ(r.out, header(fx.good) + line16 + header(fx.good) + line16);
  EXPECT_EQ(r.status, 0);
}

// Names are printed and opened exactly as given: no options, no format
// expansion, any bytes.
TEST(Driver, NamesAreUsedVerbatim) {
  fixture fx;
  for (const std::string base : {"with space", "%n%s%x", "new\nline", "-", "--help", "\xff\xfe"}) {
    const std::string name = fx.dir + "/" + base;
    write_file(name, "0123456789abcdef");
    const run_result ok = run({name});
    EXPECT_EQ(ok.out, header(name) + line16) << base;
    EXPECT_EQ(ok.status, 0) << base;
  }
  for (const std::string name : {"-", "--help", "%n%s%x"}) {
    const run_result bad = run({name});  // relative to the test's folder: absent
    EXPECT_EQ(bad.out, header(name) + "Error:fopen  " + name + "\n ");
    EXPECT_EQ(bad.status, 1);
  }
}

TEST(Driver, FullDiskOnStdoutIsReported) {
  fixture fx;
  run_options o;
  o.stdout_path = "/dev/full";
  const run_result r = run({fx.good}, o);
  EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
  EXPECT_EQ(r.status, 1);
}

TEST(Driver, ClosedStdoutIsReportedWhenThereIsOutput) {
  fixture fx;
  run_options o;
  o.close_stdout = true;
  const run_result with_file = run({fx.good}, o);
  EXPECT_EQ(with_file.err, "Error:fwrite  stdout\n");
  EXPECT_EQ(with_file.status, 1);
  // With nothing to print, a closed stdout loses nothing.
  const run_result empty = run({}, o);
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.status, 0);
}

}  // namespace
