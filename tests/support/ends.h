// How a run whose system calls were made to fail or wait must end, checked
// the same way by every table of such runs.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "compare.h"
#include "fixtures.h"
#include "reference.h"
#include "run.h"

enum class ends {
  whole,        // the whole dump, status 0
  read_error,   // the dump of the bytes read, then the read error line
  write_error,  // a prefix of the dump, then the write error on stderr
};

// r is a run of nibrox on the file name holding data; read is the number of
// bytes read before a read error.
inline void expect_end(const run_result &r, ends end, const std::string &name,
                       const std::string &data, std::size_t read) {
  const std::string whole = header(name) + dump_of(data);
  switch (end) {
    case ends::whole:
      EXPECT_TRUE(same_text(r.out, whole));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      break;
    case ends::read_error:
      EXPECT_TRUE(same_text(
          r.out, header(name) + dump_of(data.substr(0, read)) + "Error:fread  " + name + "\n "));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "");
      break;
    case ends::write_error:
      EXPECT_LT(r.out.size(), whole.size());
      EXPECT_TRUE(same_text(r.out, whole.substr(0, r.out.size()))) << "not a prefix of the dump";
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "Error:fwrite  stdout\n");
      break;
  }
}
