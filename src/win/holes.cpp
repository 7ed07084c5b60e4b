// Where holes cannot be found: every file is read whole.
#include "common/holes.h"

bool find_data(std::FILE * /*f*/, std::uint64_t /*pos*/, std::uint64_t * /*data*/,
               std::uint64_t * /*end*/) {
  return false;
}

bool may_have_holes(std::FILE * /*f*/) { return false; }
