#pragma once
// The 8-byte form of a text in the store's archived records (commit records and
// domain objects): up to 8 bytes inline, padded with 0xFF; longer texts as a
// length word and a signed 32-bit offset, relative to the form, to bytes
// written earlier in the object.
#include <cstdint>
#include <string_view>

#include "ve_core/expected.hpp"
#include "ve_project/version/commit_record.hpp"

namespace ve_project::archived {

inline constexpr std::size_t inline_capacity = 8;
inline constexpr std::uint8_t end_marker = 0xFF;

void put_u32(std::uint8_t* at, std::uint32_t v);

// Writes the form of `text` at `form` (absolute position `form_position`); its
// bytes are at `position` when out of line. TooLarge when they lie out of reach.
ve_core::expected<void, CommitRecordError> put_text_form(std::uint8_t* form, std::uint64_t form_position,
                                                         std::string_view field, std::string_view text,
                                                         std::uint64_t position);

}  // namespace ve_project::archived
