#pragma once
// Why a peer record or a session ticket could not be read.
#include <ostream>
#include <string_view>

namespace ve_collab {

enum class EncodingErrorKind {
    UnexpectedEnd,     // the input ends inside a value
    OverlongVarint,    // a varint runs past the longest form of its width
    InvalidUtf8,       // a text string is not UTF-8
    InvalidOptionTag,  // an option tag byte other than 0 or 1
    InvalidValue,      // a value its type does not allow, such as an unknown variant
};

struct EncodingError {
    EncodingErrorKind kind;

    // The display text; other peers' users see it inside session-code failures.
    std::string_view text() const noexcept;

    friend bool operator==(const EncodingError&, const EncodingError&) = default;
    friend std::ostream& operator<<(std::ostream& os, const EncodingError& e) { return os << e.text(); }
};

}  // namespace ve_collab
