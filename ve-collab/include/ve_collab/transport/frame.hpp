#pragma once
// The frames two endpoints exchange inside TLS: a type byte, then fields as
// varints. One table for both sides.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "ve_collab/record_codec.hpp"

namespace ve_collab::transport {

enum class FrameType : std::uint8_t {
    OpenUni = 0x01,     // id
    OpenBi = 0x02,      // id
    Data = 0x03,        // id, length 1..16384, bytes
    Fin = 0x04,         // id
    Reset = 0x05,       // id, code
    Stop = 0x06,        // id, code
    FinAck = 0x07,      // id: the receiver has every byte up to FIN
    Window = 0x08,      // id, increment
    MaxStreams = 0x09,  // kind (0 uni, 1 bi), new total
    Ping = 0x0a,        // 8 bytes
    Pong = 0x0b,        // 8 bytes
    Close = 0x0c,       // code, reason (at most 256 bytes)
};

inline constexpr std::size_t max_data_length = 16 * 1024;
inline constexpr std::size_t max_close_reason = 256;
// Type byte, a ten-byte id, a three-byte length and the largest payload.
inline constexpr std::size_t max_frame_size = 1 + 10 + 3 + max_data_length;
// Room a sender leaves before a payload for the DATA head (at most 14 bytes), so
// head and payload go to TLS as one piece; with it, a payload of
// `max_record_payload` makes a frame that fills one TLS record and no more.
inline constexpr std::size_t data_head_room = 16;
inline constexpr std::size_t max_record_payload = max_data_length - data_head_room;

struct Frame {
    FrameType type{};
    std::uint64_t id = 0;     // stream id; the kind for MaxStreams
    std::uint64_t value = 0;  // code, increment or total
    std::span<const std::uint8_t> data;  // Data payload, viewed in the input
    std::array<std::uint8_t, 8> ping{};
    std::string reason;  // Close
};

// A frame is complete, the input holds only its start, or the bytes break the rules.
struct FrameIncomplete {};
struct FrameViolation {
    std::string what;
};
struct ParsedFrame {
    Frame frame;
    std::size_t consumed = 0;
};
using FrameParse = std::variant<ParsedFrame, FrameIncomplete, FrameViolation>;

// Reads one frame from the start of `input`. Lengths are checked before any byte
// they announce is waited for.
FrameParse parse_frame(std::span<const std::uint8_t> input);

// The head of a DATA frame, read before its payload is all there, so the payload
// can go straight to its stream.
struct DataHead {
    std::uint64_t id = 0;
    std::size_t length = 0;     // of the payload, checked
    std::size_t head_size = 0;  // type byte included
};
using DataHeadParse = std::variant<DataHead, FrameIncomplete, FrameViolation>;

// Reads the head of the DATA frame that starts `input`.
DataHeadParse parse_data_head(std::span<const std::uint8_t> input);

void write_open(Bytes& out, bool bidi, std::uint64_t id);
// The frame head only; the caller appends the payload.
void write_data_head(Bytes& out, std::uint64_t id, std::size_t length);
void write_id_frame(Bytes& out, FrameType type, std::uint64_t id);
void write_id_value_frame(Bytes& out, FrameType type, std::uint64_t id, std::uint64_t value);
void write_max_streams(Bytes& out, bool bidi, std::uint64_t total);
void write_ping(Bytes& out, FrameType type, const std::array<std::uint8_t, 8>& payload);
void write_close(Bytes& out, std::uint64_t code, std::string_view reason);

}  // namespace ve_collab::transport
