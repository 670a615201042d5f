#pragma once
// UTF-8 checks shared by every reader of outside text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ve_core::utf8 {

// Where text stops being valid UTF-8. `error_len` is the length of the maximal
// invalid subpart at `valid_up_to` (1 to 3 bytes), or empty when the input ends
// inside an otherwise valid sequence.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    std::optional<std::size_t> error_len;
    friend bool operator==(const Utf8Error&, const Utf8Error&) = default;
};

// The first fault of `bytes`, or nothing when all of it is valid UTF-8.
std::optional<Utf8Error> validate(std::string_view bytes) noexcept;

inline bool is_valid(std::string_view bytes) noexcept { return !validate(bytes).has_value(); }

// `bytes` with each maximal invalid subpart replaced by U+FFFD.
std::string lossy(std::string_view bytes);

// The sequence starting at `pos`: its length when it is valid UTF-8, else the
// length of the maximal invalid subpart there (to the end of `bytes` when they
// end inside a sequence), which lossy() replaces by one U+FFFD.
struct Sequence {
    std::size_t length = 0;
    bool valid = false;
};
Sequence sequence_at(std::string_view bytes, std::size_t pos) noexcept;

// Decodes the scalar at `pos` of valid UTF-8 text and advances `pos` past it.
char32_t decode_at(std::string_view text, std::size_t& pos) noexcept;

// Appends the UTF-8 form of a scalar value (surrogates are not scalars: callers pass valid ones).
void append(std::string& out, char32_t scalar);

// Number of scalar values in valid UTF-8 text.
std::size_t scalar_count(std::string_view text) noexcept;

// The first `count` scalar values of valid UTF-8 text (all of it when shorter).
std::string_view first_scalars(std::string_view text, std::size_t count) noexcept;

// Number of UTF-16 code units of valid UTF-8 text.
std::size_t utf16_count(std::string_view text) noexcept;

}  // namespace ve_core::utf8

namespace ve_core {

// The longest start of `text` of at most `max_bytes` bytes that does not end inside
// a UTF-8 sequence (for quoting the start of an outside body in a message).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept;

}  // namespace ve_core
