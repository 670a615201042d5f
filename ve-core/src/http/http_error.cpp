/*
 * Builds errors for the HTTP client and turns them into messages, with the wording chosen by kind.
 */
#include "ve_core/http/http_error.hpp"

#include <fmt/format.h>

namespace ve_core::http {

HttpError HttpError::body_too_large(std::size_t cap, int status) {
    HttpError e(HttpErrorKind::BodyTooLarge, fmt::format("reply body exceeds {} bytes", cap));
    e.status_ = status;
    return e;
}

HttpError HttpError::decode(ve_core::json::Error cause) {
    HttpError e(HttpErrorKind::Decode, cause.text());
    // Moved only after its text was taken for the detail above.
    e.cause_ = std::move(cause);
    return e;
}

std::string HttpError::text() const {
    switch (kind_) {
    case HttpErrorKind::Send: return fmt::format("error sending request: {}", detail_);
    case HttpErrorKind::Timeout: return fmt::format("request timed out: {}", detail_);
    case HttpErrorKind::BodyTooLarge: return detail_;
    // The cause's own text stays in detail_ and is left out of this message.
    case HttpErrorKind::Decode: return "error decoding response body";
    }
    return "error sending request";
}

}  // namespace ve_core::http
