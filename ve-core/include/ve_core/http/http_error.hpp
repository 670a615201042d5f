#pragma once
// Transport failures of the HTTP client. Texts name at most a scheme and a host:
// never a token, a header value or a URL query.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>

#include "ve_core/json/error.hpp"

namespace ve_core::http {

enum class HttpErrorKind {
    Send,          // connection, TLS, refused address or refused header
    Timeout,       // the request's own time limit ran out
    BodyTooLarge,  // the reply body was larger than the cap
    Decode,        // the reply body is not the JSON the caller expected
};

class HttpError {
public:
    static HttpError send(std::string detail) { return HttpError(HttpErrorKind::Send, std::move(detail)); }
    static HttpError timeout(std::string detail) { return HttpError(HttpErrorKind::Timeout, std::move(detail)); }
    // `status` is the reply's, already received when the body overflowed (0 when unknown).
    static HttpError body_too_large(std::size_t cap, int status = 0);
    static HttpError decode(ve_core::json::Error cause);

    HttpErrorKind kind() const noexcept { return kind_; }
    const std::string& detail() const noexcept { return detail_; }
    // The JSON reader's failure behind a Decode error.
    const std::optional<ve_core::json::Error>& cause() const noexcept { return cause_; }
    // The reply status behind a BodyTooLarge error, 0 when unknown.
    int status() const noexcept { return status_; }

    // Send: "error sending request: {detail}"; Timeout: "request timed out: {detail}";
    // BodyTooLarge: "reply body exceeds {cap} bytes"; Decode: "error decoding response body".
    std::string text() const;

    friend std::ostream& operator<<(std::ostream& os, const HttpError& e) { return os << e.text(); }

private:
    HttpError(HttpErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
    HttpErrorKind kind_;
    std::string detail_;
    std::optional<ve_core::json::Error> cause_;
    int status_ = 0;
};

}  // namespace ve_core::http
