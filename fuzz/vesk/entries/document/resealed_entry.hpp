#pragma once
// Blobs a hostile peer can send: snapshots and updates of every export mode with bytes
// changed and the checksum computed again, so that nothing stops them before the
// decoders. Each is imported into a blank and into a populated document: refused with
// the document unchanged, or taken, after which every read, edit and export answers a
// value or a clear error; taken whole, the document's state is also what its own
// history replays to and what it writes loads again to the same state. Shared by the
// fuzz target vesk_resealed, its seeds program and the re-sealed blob tests and soak.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "vesk/primitives/byte_span.hpp"

namespace vesk::fuzz {

struct NamedBlob {
    std::string name;
    ByteVec bytes;
};

// What the writer makes of a document holding every kind of container (a tree with
// meta maps, moves and a deleted subtree among them), in every export mode, at two
// versions.
const std::vector<NamedBlob>& writer_blobs();

// The blob with its header checksum computed again (blobs shorter than a header stay).
ByteVec resealed(ByteVec blob);

// The blob with every checksum computed again: a snapshot's block tables (each block
// and the metas) and the header. What does not read as a snapshot gets its header only.
ByteVec resealed_throughout(ByteVec blob);

// One damaged copy of a writer blob, every checksum in it valid again: a third change a
// decoded record of a snapshot's tables (a history block or a container state), a third
// a few bytes of one table's blocks, the rest any bytes of any blob. `from` names what
// was damaged.
ByteVec resealed_mutation(std::mt19937_64& rng, std::string* from = nullptr);

// The document the blobs also go into, as its snapshot: two peers' changes, the latest
// the second peer's, so that the first peer's block is read from its bytes on demand.
// The last writer blob continues that first peer's history.
const ByteVec& resealed_populated_snapshot();

// What `input` did to a blank and to a populated document: the documents that took it,
// faults (a refusal that changed the document; a read, edit or export that answered an
// internal error or stopped), and apart, the ways a taken blob was not taken whole (the
// state is not what the history replays to, the snapshot or history the document then
// writes does not load, an export meets damage late).
struct ResealedFindings {
    int accepted = 0;
    std::vector<std::string> faults;
    std::vector<std::string> not_whole;
};
ResealedFindings resealed_findings(ByteSpan input);

// The fuzz entry: the input with every checksum computed again, then
// `resealed_findings`; the first fault, or else the first way it was not taken whole,
// is thrown.
void resealed_entry(const std::uint8_t* data, std::size_t size);

}  // namespace vesk::fuzz
