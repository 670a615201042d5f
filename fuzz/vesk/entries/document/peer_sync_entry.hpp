#pragma once
// Three peers editing every container kind and exchanging blobs over a lossy network,
// all driven by the input bytes; also run as a seeded mutation test by the document
// layer's test executable. A broken property throws.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesk/primitives/byte_span.hpp"

namespace vesk::fuzz {

// The input read as a script of edits, commits, sends and deliveries (with drops,
// duplicates and any order). After everything still queued is delivered and each peer
// has been sent everything it lacks, every peer must show the same value and version
// and write byte-equal state sections.
void peer_sync_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
