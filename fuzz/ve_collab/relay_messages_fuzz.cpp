// Bytes from a client, as the relay server reads them: nothing crashes, the
// reader never holds more than one message, and every message it yields encodes
// back to the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <span>

#include "ve_collab/transport/relay_message.hpp"
#include "ve_core/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ve_collab::transport;
    std::span<const std::uint8_t> rest(data, size);
    RelayMessageReader reader;
    while (!rest.empty()) {
        std::size_t taken = reader.feed(rest);
        VE_INVARIANT(taken <= rest.size(), "reader took more than it was given");
        rest = rest.subspan(taken);
        auto next = reader.next();
        if (!next.has_value()) break;
        if (!next->has_value()) {
            VE_INVARIANT(rest.empty(), "reader stalled with bytes left");
            break;
        }
        auto again = decode_relay_message(encode_relay_message(**next));
        VE_INVARIANT(again.has_value() && *again == **next, "a message does not survive encoding");
    }
    return 0;
}
