#pragma once
// One request in flight: the libcurl easy handle with everything it points at.
// Both the blocking and the awaited path set up and finish transfers here.
#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "ve_core/expected.hpp"
#include "ve_core/http/address_policy.hpp"
#include "ve_core/http/client.hpp"

namespace ve_core::http::detail {

struct Transfer {
    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    std::string url;
    HttpRequest request;  // owns the body bytes libcurl reads from
    UrlOrigin origin;
    std::size_t cap = 0;
    bool too_large = false;
    bool in_headers = true;
    HttpReply reply;
    std::function<void(std::string_view)> head_hook;
    std::string head;  // request head captured for the hook
    // Texts that must never appear in an error: the query and header values.
    std::vector<std::string> secrets;
    char error_buffer[CURL_ERROR_SIZE] = {};
};

// Checks the request and makes its transfer (nothing is sent yet).
ve_core::expected<std::unique_ptr<Transfer>, HttpError> prepare(HttpRequest request,
                                                                 const HttpClientOptions& options);

// The outcome of a transfer that libcurl has finished with `code`.
HttpResult finish(Transfer& t, CURLcode code);

// libcurl's process-wide set-up, done once.
void global_init();

}  // namespace ve_core::http::detail
