/*
 * Builds the plain data of a request; checking and escaping are left to detail::prepare. Headers,
 * query pairs and form parts are appended in call order with duplicates kept, while json, bytes
 * and multipart each replace the body set before.
 */
#include "ve_core/http/request.hpp"

namespace ve_core::http {

std::string_view method_name(Method m) noexcept {
    switch (m) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
    }
    // Reached only by a value outside the enumerators.
    return "GET";
}

MultipartBody& MultipartBody::text(std::string name, std::string value) {
    // No file name or content type marks a plain field; prepare then sets neither on the form
    // part.
    parts.push_back(FormPart{std::move(name), std::move(value), std::nullopt, std::nullopt});
    return *this;
}

MultipartBody& MultipartBody::file(std::string name, std::string file_name, std::string content_type,
                                   std::string bytes) {
    parts.push_back(FormPart{std::move(name), std::move(bytes), std::move(file_name), std::move(content_type)});
    return *this;
}

HttpRequest HttpRequest::get(std::string url) {
    HttpRequest r;
    r.method = Method::Get;
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::post(std::string url) {
    HttpRequest r;
    r.method = Method::Post;
    r.url = std::move(url);
    return r;
}

HttpRequest HttpRequest::put(std::string url) {
    HttpRequest r;
    r.method = Method::Put;
    r.url = std::move(url);
    return r;
}

// The & qualifier limits this to named requests, so the returned reference cannot refer to a
// temporary that is about to end.
HttpRequest& HttpRequest::header(std::string name, std::string value) & {
    headers.push_back(Header{std::move(name), std::move(value)});
    return *this;
}

HttpRequest& HttpRequest::query_pair(std::string name, std::string value) & {
    query.push_back(QueryPair{std::move(name), std::move(value)});
    return *this;
}

HttpRequest& HttpRequest::json(std::string text) & {
    body = JsonBody{std::move(text)};
    return *this;
}

HttpRequest& HttpRequest::bytes(std::string data, std::string content_type) & {
    return bytes(std::make_shared<const std::string>(std::move(data)), std::move(content_type));
}

HttpRequest& HttpRequest::bytes(SharedBytes data, std::string content_type) & {
    // prepare dereferences the pointer without a test, so null becomes an empty body here.
    if (!data) data = std::make_shared<const std::string>();
    body = RawBody{std::move(data), std::move(content_type)};
    return *this;
}

HttpRequest& HttpRequest::multipart(MultipartBody form) & {
    body = std::move(form);
    return *this;
}

}  // namespace ve_core::http
