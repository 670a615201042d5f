/*
 * Looks up reply headers by name, ignoring ASCII case, and gives the status as text.
 */
#include "ve_core/http/reply.hpp"

#include <strings.h>

#include "ve_core/http/status_text.hpp"

namespace ve_core::http {

std::optional<std::string_view> HttpReply::header(std::string_view name) const noexcept {
    for (const auto& h : headers) {
        if (h.name.size() == name.size() && ::strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
            // The first match wins, and the view lasts only as long as this reply's header.
            return std::string_view(h.value);
        }
    }
    return std::nullopt;
}

std::string HttpReply::status_text() const { return http_status_text(status); }

}  // namespace ve_core::http
