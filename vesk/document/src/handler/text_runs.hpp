#pragma once
// The style runs of a detached text (scalar lengths covering its string) and the
// counting helpers both text sources share.
#include <cstdint>
#include <string_view>
#include <vector>

#include "vesk/document/handler/handler.hpp"

namespace vesk::handler_detail {

inline std::uint64_t count_scalars(std::string_view s) {
    std::uint64_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0u) != 0x80u ? 1 : 0;
    return n;
}

// Equal keys with equal values (vesk_value_eq).
bool same_styles(const VeskValueMap& a, const VeskValueMap& b);

// Edits of a detached text under its held lock, with the checks an attached text
// makes; inserted text carries exactly `styles` when given.
Result<void> detached_insert(DetachedTextContent& c, std::uint64_t pos, std::string_view text, PositionKind kind,
                             const VeskValueMap* styles);
Result<void> detached_delete(DetachedTextContent& c, std::uint64_t pos, std::uint64_t len, PositionKind kind);

// Makes a run boundary at scalar `pos` (<= the runs' total) and returns the index of
// the run that starts there (the run count at the end).
std::size_t split_runs_at(std::vector<DetachedStyleRun>& runs, std::uint64_t pos);
// Joins neighbours with equal styles, drops empty runs, and forgets the runs when none
// carries a style.
void normalize_runs(std::vector<DetachedStyleRun>& runs);
// `n` scalars inserted at `pos` of a text of `total` scalars. With `styles` they carry
// exactly those; without, they join the run before them (the first run at 0).
void insert_into_runs(DetachedTextContent& c, std::uint64_t total, std::uint64_t pos, std::uint64_t n,
                      const VeskValueMap* styles);
// The scalars [start, end) removed.
void delete_from_runs(DetachedTextContent& c, std::uint64_t start, std::uint64_t end);
// Sets `key` to `value` over [start, end) of a text of `total` scalars (Null removes it).
void set_style_in_runs(DetachedTextContent& c, std::uint64_t total, std::uint64_t start, std::uint64_t end,
                       const std::string& key, const VeskValue& value);

}  // namespace vesk::handler_detail
