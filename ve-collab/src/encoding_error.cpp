/*
 * Gives a fixed message for each kind of decoding failure, as a view of a string literal.
 */
#include "ve_collab/encoding_error.hpp"

namespace ve_collab {

std::string_view EncodingError::text() const noexcept {
    switch (kind) {
        case EncodingErrorKind::UnexpectedEnd: return "Hit the end of buffer, expected more data";
        case EncodingErrorKind::OverlongVarint: return "varint does not terminate within its width";
        case EncodingErrorKind::InvalidUtf8: return "Tried to parse invalid utf-8";
        case EncodingErrorKind::InvalidOptionTag: return "Found an Option discriminant that wasn't 0 or 1";
        case EncodingErrorKind::InvalidValue: return "invalid value while deserializing";
    }
    // Only a kind outside the enumerators gets here, and it reads the same as InvalidValue.
    return "invalid value while deserializing";
}

}  // namespace ve_collab
