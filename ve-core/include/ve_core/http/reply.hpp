#pragma once
// What came back: any status, 2xx or not, is a reply; only transport failures are errors.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ve_core/http/request.hpp"

namespace ve_core::http {

struct HttpReply {
    int status = 0;
    // In the order received; names compared without regard to case.
    std::vector<Header> headers;
    std::string body;

    bool is_success() const noexcept { return status >= 200 && status <= 299; }
    // The first header of that name.
    std::optional<std::string_view> header(std::string_view name) const noexcept;
    // "{status} {reason phrase}".
    std::string status_text() const;
};

}  // namespace ve_core::http
