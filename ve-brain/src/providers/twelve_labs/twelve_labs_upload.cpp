// Uploading a clip: one multipart request for a file up to the direct limit,
// else chunk by chunk to the upload addresses the service hands out, with one
// chunk in memory at a time.

// g++ 12 pairs the coroutine frames' sized delete with the wrong new in the long
// coroutines below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "client_steps.hpp"
#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"
#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/http/status_text.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::twelve_labs {
namespace {

namespace http = ve_core::http;
namespace json = ve_core::json;
using steps::body_text;
using steps::json_text;

std::string system_text(int code) { return std::generic_category().message(code); }

class File {
public:
    explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool is_open() const noexcept { return fd_ >= 0; }

    // Fills `out` up to its size unless the file ends first; the count read, or errno.
    ve_core::expected<std::size_t, int> read_full(std::string& out) {
        std::size_t got = 0;
        while (got < out.size()) {
            const ssize_t n = ::read(fd_, out.data() + got, out.size() - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return ve_core::unexpected(errno);
            }
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return got;
    }

private:
    int fd_;
};

std::string upload_name(const std::filesystem::path& file) {
    std::string name = file.filename().string();
    if (name.empty() || !ve_core::utf8::is_valid(name)) return "video.mp4";
    return name;
}

// An ETag made of visible ASCII, spaces and tabs, without its surrounding quotes.
std::optional<std::string> etag_proof(const http::HttpReply& reply) {
    auto tag = reply.header("ETag");
    if (!tag) return std::nullopt;
    for (unsigned char c : *tag) {
        if (!((c >= 0x20 && c <= 0x7E) || c == '\t')) return std::nullopt;
    }
    std::string_view v = *tag;
    while (!v.empty() && v.front() == '"') v.remove_prefix(1);
    while (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return std::string(v);
}

using UrlMap = std::map<std::uint64_t, std::string>;

void add_upload_urls(const json::Value& reply, UrlMap& urls) {
    const auto* list = reply.find("upload_urls");
    if (list == nullptr || !list->is_array()) return;
    for (const auto& entry : list->as_array()) {
        auto index = steps::count_member(entry, "chunk_index");
        auto url = steps::text_member(entry, "url");
        if (index && url) urls[*index] = std::move(*url);
    }
}

// A JSON reply of a multipart step: "<label>: <error>" when not sent,
// "<label> read (<status>): <error>" when unreadable, "<label>: TwelveLabs <status>: <body>"
// when refused.
asio::awaitable<Outcome<http::HttpReply>> multipart_step(const TwelveLabsClient& client, http::HttpRequest request,
                                                         std::string_view label) {
    auto sent = co_await steps::send(client, std::move(request), label);
    if (!sent.has_value()) co_return ve_core::unexpected(std::move(sent.error()));
    if (!sent->has_value()) {
        co_return ve_core::unexpected(steps::read_failure(fmt::format("{} read", label), sent->error()));
    }
    http::HttpReply reply = std::move(**sent);
    if (!reply.is_success()) {
        co_return ve_core::unexpected(fmt::format("{}: TwelveLabs {}: {}", label, reply.status_text(), body_text(reply)));
    }
    co_return reply;
}

}  // namespace

asio::awaitable<Outcome<std::string>> upload_asset(const TwelveLabsClient& client, std::filesystem::path file,
                                                   std::uint64_t size) {
    if (size > direct_upload_limit) co_return co_await upload_multipart(client, std::move(file), size);

    // At most the size found before: bytes appended since are not sent.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    {
        File in(file);
        if (!in.is_open()) co_return ve_core::unexpected("read proxy file: " + system_text(errno));
        auto got = in.read_full(bytes);
        if (!got.has_value()) co_return ve_core::unexpected("read proxy file: " + system_text(got.error()));
        bytes.resize(*got);
    }
    http::MultipartBody form;
    form.text("method", "direct").file("file", upload_name(file), "video/mp4", std::move(bytes));
    auto request = authorize(client, http::HttpRequest::post(client.base_url + "/assets").multipart(std::move(form)));
    auto reply = co_await steps::send(client, std::move(request), "upload_asset");
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    co_return read_id_reply(*reply, "upload_asset");
}

asio::awaitable<Outcome<std::string>> upload_multipart(const TwelveLabsClient& client, std::filesystem::path file,
                                                       std::uint64_t size) {
    const json::Value start = json::Object{{"filename", json::Value(upload_name(file))},
                                           {"total_size", json::Value(static_cast<unsigned long long>(size))},
                                           {"type", json::Value("video")}};
    auto created =
        co_await steps::send(client, steps::post_json(client, "/assets/multipart-uploads", start), "mpu create");
    if (!created.has_value()) co_return ve_core::unexpected(std::move(created.error()));
    if (!created->has_value()) {
        co_return ve_core::unexpected(steps::read_failure("mpu create read", created->error()));
    }
    const http::HttpReply& reply = **created;
    const std::string text = body_text(reply);
    if (!reply.is_success()) {
        co_return ve_core::unexpected(fmt::format("mpu create: TwelveLabs {}: {}", reply.status_text(), text));
    }
    auto parsed = json::parse_value(reply.body);
    if (!parsed.has_value()) {
        co_return ve_core::unexpected(fmt::format("mpu create parse failed: {}; body: {}", parsed.error().text(),
                                                  steps::first_chars(text, 300)));
    }
    const json::Value& plan = *parsed;
    auto upload_id = steps::text_member(plan, "upload_id");
    if (!upload_id) co_return ve_core::unexpected("mpu: no upload_id: " + json_text(plan));
    auto asset_id = steps::text_member(plan, "asset_id");
    if (!asset_id) co_return ve_core::unexpected("mpu: no asset_id: " + json_text(plan));
    auto chunk_size = steps::count_member(plan, "chunk_size");
    if (!chunk_size || *chunk_size == 0 || *chunk_size > max_chunk_size) {
        co_return ve_core::unexpected("mpu: bad chunk_size: " + json_text(plan));
    }
    const std::uint64_t total_chunks =
        steps::count_member(plan, "total_chunks").value_or((size + *chunk_size - 1) / *chunk_size);
    UrlMap urls;
    add_upload_urls(plan, urls);

    File in(file);
    if (!in.is_open()) co_return ve_core::unexpected("mpu open: " + system_text(errno));
    const std::string upload_path = "/assets/multipart-uploads/" + http::percent_encode(*upload_id);
    json::Array completed;
    std::string chunk;
    std::uint64_t sent = 0;
    for (std::uint64_t i = 1; i <= total_chunks; ++i) {
        // Never past the size found before: the buffer holds at most one chunk of what is left.
        chunk.resize(static_cast<std::size_t>(std::min(*chunk_size, size - sent)));
        auto got = in.read_full(chunk);
        if (!got.has_value()) co_return ve_core::unexpected(fmt::format("mpu read chunk {}: {}", i, system_text(got.error())));
        if (*got == 0) break;
        chunk.resize(*got);
        sent += *got;

        if (!urls.contains(i)) {
            const json::Value ask = json::Object{{"count", json::Value(1)},
                                                 {"start", json::Value(static_cast<unsigned long long>(i))}};
            auto more = co_await multipart_step(client, steps::post_json(client, upload_path + "/presigned-urls", ask),
                                                "mpu presigned");
            if (!more.has_value()) co_return ve_core::unexpected(std::move(more.error()));
            auto listed = json::parse_value(more->body);
            if (!listed.has_value()) co_return ve_core::unexpected("mpu presigned parse: " + listed.error().text());
            add_upload_urls(*listed, urls);
            if (!urls.contains(i)) co_return ve_core::unexpected(fmt::format("mpu: no presigned url for chunk {}", i));
        }

        // Straight to the storage address: it carries its own signature, never our token.
        auto put = http::HttpRequest::put(urls[i]).bytes(
            std::make_shared<const std::string>(std::move(chunk)), "application/octet-stream");
        chunk = std::string();
        auto stored = co_await client.http_client.send(std::move(put));
        if (!stored.has_value()) {
            const auto& e = stored.error();
            const bool refused_unread = e.kind() == http::HttpErrorKind::BodyTooLarge && e.status() > 0 &&
                                        (e.status() < 200 || e.status() > 299);
            // A refusal whose body cannot be read is quoted with an empty body.
            if (refused_unread) {
                co_return ve_core::unexpected(fmt::format("mpu put chunk {}: {}: ", i, http::http_status_text(e.status())));
            }
            co_return ve_core::unexpected(fmt::format("mpu put chunk {}: {}", i, e.text()));
        }
        if (!stored->is_success()) {
            co_return ve_core::unexpected(fmt::format("mpu put chunk {}: {}: {}", i, stored->status_text(),
                                                      steps::first_chars(body_text(*stored), 200)));
        }
        auto proof = etag_proof(*stored);
        if (!proof) co_return ve_core::unexpected(fmt::format("mpu: no ETag for chunk {}", i));
        completed.push_back(json::Object{{"chunk_index", json::Value(static_cast<unsigned long long>(i))},
                                         {"chunk_size", json::Value(static_cast<unsigned long long>(*got))},
                                         {"proof", json::Value(std::move(*proof))},
                                         {"proof_type", json::Value("etag")}});
    }

    const json::Value report = json::Object{{"completed_chunks", json::Value(std::move(completed))}};
    auto done = co_await multipart_step(client, steps::post_json(client, upload_path, report), "mpu report");
    if (!done.has_value()) co_return ve_core::unexpected(std::move(done.error()));
    co_return std::move(*asset_id);
}

}  // namespace ve_brain::providers::twelve_labs
