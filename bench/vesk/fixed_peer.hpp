#pragma once
// Documents whose peer id is always the same, for the benchmarks that report bytes: a
// random id changes how well the id and its neighbours compress, so byte counts of one
// build would move between runs.
#include <cstdint>

#include "vesk/document/doc.hpp"

namespace vesk::bench {

// Hands out one id, however often it is asked.
class FixedPeerEntropy final : public Entropy {
public:
    explicit FixedPeerEntropy(std::uint64_t peer) : peer_(peer) {}
    std::uint64_t next_u64() override { return peer_; }

private:
    std::uint64_t peer_;
};

// A new document with the benchmarks' peer id; auto-commit is off until started.
inline VeskDoc fixed_peer_doc() {
    static FixedPeerEntropy entropy(0x6b65'7374'726f'7661);
    return VeskDoc::make(Clock::system(), entropy);
}

}  // namespace vesk::bench
