/*
 * Fills in the form of one text inside a buffer the caller owns; the bytes of a long text are not
 * copied here, so the caller has to write them at `position`.
 */
#include "archived_text.hpp"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace ve_project::archived {

void put_u32(std::uint8_t* at, std::uint32_t v) {
    // Lowest byte first on any machine: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

ve_core::expected<void, CommitRecordError> put_text_form(std::uint8_t* form, std::uint64_t form_position,
                                                         std::string_view field, std::string_view text,
                                                         std::uint64_t position) {
    if (text.size() <= inline_capacity) {
        std::memset(form, end_marker, inline_capacity);
        if (!text.empty()) std::memcpy(form, text.data(), text.size());
        return {};
    }
    std::int64_t offset = static_cast<std::int64_t>(position) - static_cast<std::int64_t>(form_position);
    if (offset < std::numeric_limits<std::int32_t>::min()) {
        return ve_core::unexpected(CommitRecordError{
            CommitRecordError::Kind::TooLarge, fmt::format("{} text lies too far before the record's root", field)});
    }
    std::uint64_t length = text.size();
    // The low byte holds 0x80 plus the length's low six bits, the rest starts at bit 8. Length 200
    // is 3 * 64 + 8, giving 0x388. That first byte, 0x80 to 0xBF, never starts a UTF-8 text, which
    // tells this form from an inline one.
    put_u32(form, static_cast<std::uint32_t>(0x80 + length % 64 + ((length / 64) << 8)));
    put_u32(form + 4, static_cast<std::uint32_t>(static_cast<std::int32_t>(offset)));
    return {};
}

}  // namespace ve_project::archived
