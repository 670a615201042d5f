#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova::editor_model {

// A polynomial hash of a text modulo 2^61 - 1 that can be joined: the hash of two
// texts one after the other is computed from their two hashes alone. The session
// keeps the hashes of the key pieces in a tree, so a change of one piece gives the
// hash of the whole key text without reading the others; equal texts always hash
// equal, whatever pieces they were joined from.
struct KeyHash {
    std::uint64_t value = 0;
    std::uint64_t power = 1;  // the base to the text's length

    static KeyHash of(std::string_view text);

    friend KeyHash operator+(const KeyHash& first, const KeyHash& second);
    friend bool operator==(const KeyHash&, const KeyHash&) = default;
};

}  // namespace kestrova::editor_model
