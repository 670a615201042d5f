#pragma once
// One HTTP request as the engine's clients build it. Builders add to it; the
// client checks it (address policy, header values) only when it is sent.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ve_core::http {

enum class Method { Get, Post, Put, Delete };

std::string_view method_name(Method m) noexcept;

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

struct QueryPair {
    std::string name;
    std::string value;
    friend bool operator==(const QueryPair&, const QueryPair&) = default;
};

// A JSON text, sent as "application/json" unless the request names its own type.
struct JsonBody {
    std::string text;
};

// Bytes of the given content type. Shared and never written, so one large
// payload (a media file) can go out in several requests without a copy each.
using SharedBytes = std::shared_ptr<const std::string>;

struct RawBody {
    SharedBytes bytes;
    std::string content_type;
};

// One part of a multipart form: a text field when `file_name` is absent, a file part otherwise.
struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
};

struct MultipartBody {
    std::vector<FormPart> parts;

    MultipartBody& text(std::string name, std::string value);
    MultipartBody& file(std::string name, std::string file_name, std::string content_type, std::string bytes);
};

using Body = std::variant<std::monostate, JsonBody, RawBody, MultipartBody>;

// Which addresses a request may reach.
enum class AddressPolicy {
    // https anywhere, plain http only to this machine; redirects are not followed.
    service,
    // http or https to any host, for pictures of public pages: no credentials in the
    // address, redirects followed (up to max_redirects) only to http or https.
    public_web,
};

struct HttpRequest {
    Method method = Method::Get;
    std::string url;
    // Appended to the URL's query, in order, each name and value escaped.
    std::vector<QueryPair> query;
    // Sent in this order.
    std::vector<Header> headers;
    Body body;
    // Ends the whole transfer with a time-out; none by default.
    std::optional<std::chrono::milliseconds> timeout;
    // Overrides the client's cap on the reply body.
    std::optional<std::size_t> max_reply_bytes;
    AddressPolicy address_policy = AddressPolicy::service;
    // Redirects followed under the public-web policy.
    int max_redirects = 5;

    static HttpRequest get(std::string url);
    static HttpRequest post(std::string url);
    static HttpRequest put(std::string url);

    // On a temporary these hand the request on by move, so
    // `auto r = HttpRequest::post(url).bytes(media, type);` never copies the body.
    HttpRequest& header(std::string name, std::string value) &;
    HttpRequest& query_pair(std::string name, std::string value) &;
    HttpRequest& json(std::string text) &;
    HttpRequest& bytes(std::string data, std::string content_type) &;
    HttpRequest& bytes(SharedBytes data, std::string content_type) &;
    HttpRequest& multipart(MultipartBody form) &;
    HttpRequest&& header(std::string name, std::string value) && {
        return std::move(header(std::move(name), std::move(value)));
    }
    HttpRequest&& query_pair(std::string name, std::string value) && {
        return std::move(query_pair(std::move(name), std::move(value)));
    }
    HttpRequest&& json(std::string text) && { return std::move(json(std::move(text))); }
    HttpRequest&& bytes(std::string data, std::string content_type) && {
        return std::move(bytes(std::move(data), std::move(content_type)));
    }
    HttpRequest&& bytes(SharedBytes data, std::string content_type) && {
        return std::move(bytes(std::move(data), std::move(content_type)));
    }
    HttpRequest&& multipart(MultipartBody form) && { return std::move(multipart(std::move(form))); }
};

}  // namespace ve_core::http
