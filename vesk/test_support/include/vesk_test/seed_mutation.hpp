#pragma once
// Seeded mutation of fuzz seed blobs, shared by every layer's decoder mutation test:
// the README test command runs each fuzz entry on a bounded, repeatable set of inputs.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "vesk/primitives/byte_span.hpp"

namespace vesk::fuzzing {

// The seed blobs of `<data_dir>/fuzz_seeds/<target>/`, in a stable order.
inline std::vector<ByteVec> load_seeds(const std::filesystem::path& data_dir, const std::string& target) {
    std::vector<ByteVec> seeds;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir / "fuzz_seeds" / target)) {
        std::ifstream in(entry.path(), std::ios::binary);
        seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::sort(seeds.begin(), seeds.end());  // directory order is not stable
    return seeds;
}

// One to four random edits of `input`, cut to `max_len` bytes.
inline ByteVec mutate(ByteVec input, std::mt19937_64& rng, std::size_t max_len) {
    int steps = 1 + static_cast<int>(rng() % 4);
    for (int s = 0; s < steps; ++s) {
        switch (rng() % 7) {
            case 0:
                if (!input.empty()) input[rng() % input.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!input.empty()) input[rng() % input.size()] = static_cast<std::uint8_t>(rng());
                break;
            case 2:
                input.insert(input.begin() + static_cast<long>(rng() % (input.size() + 1)),
                             static_cast<std::uint8_t>(rng()));
                break;
            case 3:
                if (!input.empty()) input.erase(input.begin() + static_cast<long>(rng() % input.size()));
                break;
            case 4: input.resize(rng() % (input.size() + 1)); break;
            case 5: {  // runs of continuation bytes stress variable-length integers
                std::size_t at = rng() % (input.size() + 1);
                input.insert(input.begin() + static_cast<long>(at), 1 + rng() % 12,
                             static_cast<std::uint8_t>(0x80 | (rng() & 0x7F)));
                break;
            }
            default:
                if (!input.empty()) {
                    std::size_t from = rng() % input.size();
                    std::size_t len = 1 + rng() % (input.size() - from);
                    ByteVec chunk(input.begin() + static_cast<long>(from),
                                  input.begin() + static_cast<long>(from + len));
                    input.insert(input.end(), chunk.begin(), chunk.end());
                }
                break;
        }
    }
    if (input.size() > max_len) input.resize(max_len);
    return input;
}

}  // namespace vesk::fuzzing
