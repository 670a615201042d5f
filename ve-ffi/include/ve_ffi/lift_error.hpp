#pragma once
// Why a value could not be read from a buffer. The texts are part of the
// interface: they follow "Failed to convert arg '{}': " in a status-2 message.
#include <cstdint>
#include <string>

namespace ve_ffi {

struct LiftError {
    enum class Kind {
        NotEnoughBytes,       // first: bytes left, second: bytes needed
        UnexpectedBoolByte,
        UnexpectedOptionTag,
        OutOfRange,           // a negative length or count
        InvalidUtf8,          // first: length of the bad sequence, second: its index
        IncompleteUtf8,       // first: index where the text ends inside a character
        JunkLeft,             // first: bytes left over after the value
        InvalidBuffer,        // the ByteBuffer itself breaks its invariants
        NulByte,              // first: index of a NUL byte in a string argument
    };

    Kind kind = Kind::NotEnoughBytes;
    std::uint64_t first = 0;
    std::uint64_t second = 0;

    std::string text() const {
        switch (kind) {
            case Kind::NotEnoughBytes:
                return "not enough bytes remaining in buffer (" + std::to_string(first) + " < " +
                       std::to_string(second) + ")";
            case Kind::UnexpectedBoolByte: return "unexpected byte for Boolean";
            case Kind::UnexpectedOptionTag: return "unexpected tag byte for Option";
            case Kind::OutOfRange: return "out of range integral type conversion attempted";
            case Kind::InvalidUtf8:
                return "invalid utf-8 sequence of " + std::to_string(first) + " bytes from index " +
                       std::to_string(second);
            case Kind::IncompleteUtf8: return "incomplete utf-8 byte sequence from index " + std::to_string(first);
            case Kind::JunkLeft: return "junk data left in buffer after lifting (count: " + std::to_string(first) + ")";
            case Kind::InvalidBuffer: return "invalid buffer";
            case Kind::NulByte: return "nul byte found in provided data at position: " + std::to_string(first);
        }
        return "unknown reading failure";
    }

    friend bool operator==(const LiftError&, const LiftError&) = default;
};

}  // namespace ve_ffi
