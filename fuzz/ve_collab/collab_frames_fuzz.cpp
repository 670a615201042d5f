// A peer's bytes after the handshake, split into frames as the connection does:
// nothing crashes, every frame consumes at least one byte and never more than
// the input holds, and a DATA payload stays within its bounds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "ve_collab/transport/frame.hpp"
#include "ve_core/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ve_collab::transport;
    std::span<const std::uint8_t> rest(data, size);
    while (!rest.empty()) {
        FrameParse parsed = parse_frame(rest);
        auto* frame = std::get_if<ParsedFrame>(&parsed);
        if (frame == nullptr) break;
        VE_INVARIANT(frame->consumed > 0 && frame->consumed <= rest.size(), "frame consumed a wrong amount");
        if (frame->frame.type == FrameType::Data) {
            VE_INVARIANT(!frame->frame.data.empty() && frame->frame.data.size() <= max_data_length, "DATA out of bounds");
        }
        VE_INVARIANT(frame->frame.reason.size() <= 3 * max_close_reason, "close reason too long");
        rest = rest.subspan(frame->consumed);
    }
    return 0;
}
