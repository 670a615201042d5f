// Session codes from anyone: the input as code text, then as ticket bytes. Nothing
// crashes, and whatever decodes encodes back to a code that decodes the same.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ve_collab/session_code.hpp"
#include "ve_core/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ticket = ve_collab::decode_session_code(text);
    if (ticket.has_value()) {
        auto code = ve_collab::encode_session_code(*ticket);
        VE_INVARIANT(code.has_value(), "a decoded ticket does not encode");
        auto again = ve_collab::decode_session_code(*code);
        VE_INVARIANT(again.has_value() && *again == *ticket, "a ticket does not survive its own code");
        (void)ve_collab::ticket_to_endpoint_addr(*ticket);
    }

    ve_collab::Cursor in(std::span<const std::uint8_t>(data, size));
    auto read = ve_collab::read_ticket(in);
    if (read.has_value()) {
        ve_collab::Bytes out;
        ve_collab::write_ticket(out, *read);
        ve_collab::Cursor back(out);
        auto again = ve_collab::read_ticket(back);
        VE_INVARIANT(again.has_value() && *again == *read && back.remaining() == 0, "ticket bytes do not round-trip");
    }
    return 0;
}
