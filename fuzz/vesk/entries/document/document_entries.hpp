#pragma once
// Entry points of the document layer's fuzz targets; each also runs as a seeded
// mutation test in the document layer's test executable. A broken property throws.
#include <cstddef>
#include <cstdint>

#include "vesk/primitives/byte_span.hpp"

namespace vesk::fuzz {

// A small project-shaped document's snapshot (the populated target of the import entry).
const ByteVec& populated_snapshot();
// The input imported into a blank document and into a populated one: a refused import
// must leave the document's snapshot as it was, and the next edit and export succeed.
void import_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
