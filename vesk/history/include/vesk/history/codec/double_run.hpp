#pragma once
// Lists of samples: runs of doubles read without the general value walk.
#include <cstdint>

#include "vesk/history/codec/compact.hpp"
#include "vesk/primitives/value.hpp"

namespace vesk::compact {

// Reads up to `max` values in a row that are doubles, each exactly as `read_value`
// reads it, appending them to `out`; stops before the first value of any other form
// (or any other spelling of the double tag) and returns how many it read.
std::uint64_t read_double_run(Reader& reader, std::uint64_t max, VeskValueList& out);

}  // namespace vesk::compact
