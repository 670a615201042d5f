#include "ve_brain/providers/twelve_labs/twelve_labs_client.hpp"

// g++ 12 pairs the coroutine frames' sized delete with the wrong new in the long
// coroutines below; the runtime pairs them correctly.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "client_steps.hpp"
#include "ve_brain/providers/proxy.hpp"
#include "ve_core/http/percent_encoding.hpp"
#include "ve_core/http/status_text.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/services.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::twelve_labs {
namespace steps {

http::HttpRequest post_json(const TwelveLabsClient& client, std::string_view path, const ve_core::json::Value& body) {
    return authorize(client, http::HttpRequest::post(client.base_url + std::string(path)).json(json_text(body)));
}

asio::awaitable<ve_core::expected<http::HttpResult, std::string>> send(const TwelveLabsClient& client,
                                                                       http::HttpRequest request,
                                                                       std::string_view send_label) {
    auto reply = co_await client.http_client.send(std::move(request));
    if (!reply.has_value() && reply.error().kind() != http::HttpErrorKind::BodyTooLarge) {
        co_return ve_core::unexpected(fmt::format("{}: {}", send_label, reply.error().text()));
    }
    co_return std::move(reply);
}

std::string read_failure(std::string_view label, const http::HttpError& error) {
    return fmt::format("{} ({}): {}", label, http::http_status_text(error.status()), error.text());
}

std::string body_text(const http::HttpReply& reply) { return ve_core::utf8::lossy(reply.body); }

std::string first_chars(std::string_view text, std::size_t count) {
    return std::string(ve_core::utf8::first_scalars(text, count));
}

std::string json_text(const ve_core::json::Value& value) {
    ve_core::json::Writer w;
    w.value(value);
    return std::move(w).take();
}

std::optional<std::string> text_member(const ve_core::json::Value& value, std::string_view key) {
    const auto* member = value.find(key);
    if (member == nullptr || !member->is_string()) return std::nullopt;
    return member->as_string().str();
}

std::optional<std::uint64_t> count_member(const ve_core::json::Value& value, std::string_view key) {
    const auto* member = value.find(key);
    if (member == nullptr || !member->is_number() || !member->as_number().is_u64()) return std::nullopt;
    return member->as_number().u64();
}

}  // namespace steps

namespace {

namespace http = ve_core::http;
namespace json = ve_core::json;
using steps::body_text;
using steps::json_text;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::twelve_labs"); }

std::string segment(std::string_view id) { return http::percent_encode(id); }

json::Value model(std::string_view name) {
    return json::Object{{"model_name", json::Value(name)},
                        {"model_options", json::Array{json::Value("visual"), json::Value("audio")}}};
}

// The first listed index of exactly this name with a text id.
std::optional<std::string> listed_index(const json::Value& list, std::string_view name) {
    const auto* data = list.find("data");
    if (data == nullptr || !data->is_array()) return std::nullopt;
    for (const auto& entry : data->as_array()) {
        auto entry_name = steps::text_member(entry, "index_name");
        auto id = steps::text_member(entry, "_id");
        if (entry_name && id && *entry_name == name) return id;
    }
    return std::nullopt;
}

// A failed reply of the parse-whatever-the-status steps: "<prefix> <status>: <JSON>".
Outcome<json::Value> parsed_reply(const http::HttpReply& reply, std::string_view parse_label) {
    auto value = json::parse_value(reply.body);
    if (!value.has_value()) return ve_core::unexpected(fmt::format("{}: {}", parse_label, value.error().text()));
    return std::move(*value);
}

float narrowed(double v) {
    if (!(std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max()))) return 0.0f;
    return static_cast<float>(v);
}

double number_or_zero(const json::Value& hit, std::string_view key) {
    const auto* v = hit.find(key);
    return v != nullptr && v->is_number() ? v->as_number().to_f64() : 0.0;
}

}  // namespace

TwelveLabsClient proxy_client(std::string token) {
    return proxy_client(ve_core::services::ai_proxy_url(), std::move(token), ve_core::default_sleeper());
}

TwelveLabsClient proxy_client(std::string_view proxy_base, std::string token,
                              std::shared_ptr<ve_core::Sleeper> sleeper) {
    TwelveLabsClient client;
    client.base_url = std::string(trimmed_base(proxy_base)) + "/v1/p/twelvelabs/v1.3";
    client.auth_header_value = "Bearer " + token;
    http::HttpClientOptions options;
    options.max_reply_bytes = reply_cap;
    client.http_client = http::HttpClient(std::move(options));
    client.sleeper = std::move(sleeper);
    return client;
}

http::HttpRequest authorize(const TwelveLabsClient& client, http::HttpRequest request) {
    request.header(client.auth_header_name, client.auth_header_value);
    return request;
}

std::string minutes_header_value(double minutes) {
    // NaN, infinities and negative zero all charge nothing: "inf" must never reach the proxy.
    if (!std::isfinite(minutes) || !(minutes > 0)) return "0.000";
    return fmt::format("{:.3f}", minutes);
}

Outcome<std::string> read_id_reply(const http::HttpResult& reply, std::string_view label) {
    if (!reply.has_value()) {
        return ve_core::unexpected(fmt::format("{}: read body ({}) failed: {}", label,
                                               http::http_status_text(reply.error().status()), reply.error().text()));
    }
    const std::string text = body_text(*reply);
    if (!reply->is_success()) {
        return ve_core::unexpected(fmt::format("{}: TwelveLabs {}: {}", label, reply->status_text(), text));
    }
    auto value = json::parse_value(reply->body);
    if (!value.has_value()) {
        return ve_core::unexpected(fmt::format("{}: parse ({}) failed: {}; body: {}", label, reply->status_text(),
                                               value.error().text(), steps::first_chars(text, 300)));
    }
    if (auto id = steps::text_member(*value, "_id")) return std::move(*id);
    return ve_core::unexpected(fmt::format("{}: no _id in response: {}", label, json_text(*value)));
}

asio::awaitable<Outcome<std::string>> ensure_index(const TwelveLabsClient& client, std::string index_name) {
    const json::Value body = json::Object{{"index_name", json::Value(index_name)},
                                          {"models", json::Array{model("marengo3.0"), model("pegasus1.2")}}};
    auto created = co_await steps::send(client, steps::post_json(client, "/indexes", body), "create_index");
    if (!created.has_value()) co_return ve_core::unexpected(std::move(created.error()));
    const http::HttpResult& reply = *created;
    if (!reply.has_value()) {
        // A body over the cap: the reader's failure for a created index, the send failure otherwise.
        const int status = reply.error().status();
        if (status >= 200 && status <= 299) co_return read_id_reply(reply, "create_index");
        co_return ve_core::unexpected("create_index: " + reply.error().text());
    }
    if (reply->is_success()) co_return read_id_reply(reply, "create_index");

    auto failed = parsed_reply(*reply, "parse");
    if (!failed.has_value()) co_return ve_core::unexpected(std::move(failed.error()));
    const std::string failure = fmt::format("TwelveLabs {}: {}", reply->status_text(), json_text(*failed));
    if (reply->status != 409 && steps::text_member(*failed, "code") != "index_name_already_exists") {
        co_return ve_core::unexpected(failure);
    }

    auto list_request = authorize(client, http::HttpRequest::get(client.base_url + "/indexes"));
    list_request.query_pair("index_name", index_name);
    auto listed = co_await client.http_client.send(std::move(list_request));
    if (!listed.has_value()) co_return ve_core::unexpected("list_indexes: " + listed.error().text());
    auto list = json::parse_value(listed->body);
    if (!list.has_value()) co_return ve_core::unexpected("list parse: " + list.error().text());
    if (auto id = listed_index(*list, index_name)) co_return std::move(*id);
    co_return ve_core::unexpected(failure);
}

asio::awaitable<Outcome<std::string>> index_asset(const TwelveLabsClient& client, std::string index_id,
                                                  std::string asset_id, double minutes) {
    auto request = steps::post_json(client, "/indexes/" + segment(index_id) + "/indexed-assets",
                                    json::Object{{"asset_id", json::Value(asset_id)}});
    request.header("x-kestrova-minutes", minutes_header_value(minutes));
    auto reply = co_await steps::send(client, std::move(request), "index_asset");
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    co_return read_id_reply(*reply, "index_asset");
}

asio::awaitable<Outcome<std::string>> wait_until_ready(const TwelveLabsClient& client, std::string index_id,
                                                       std::string indexed_asset_id) {
    const std::string url =
        client.base_url + "/indexes/" + segment(index_id) + "/indexed-assets/" + segment(indexed_asset_id);
    int missed = 0;
    for (int poll = 0; poll < max_polls; ++poll) {
        auto reply = co_await client.http_client.send(authorize(client, http::HttpRequest::get(url)));
        std::optional<std::string> miss;
        if (!reply.has_value()) {
            miss = "poll: " + reply.error().text();
        } else if (reply->status >= 400 && reply->status != 429) {
            std::string failure = fmt::format("poll: TwelveLabs {}: {}", reply->status_text(), body_text(*reply));
            // A refusal will not change by asking again; a server error or throttling may.
            if (reply->status < 500) co_return ve_core::unexpected(std::move(failure));
            miss = std::move(failure);
        } else if (reply->status == 429) {
            miss = fmt::format("poll: TwelveLabs {}: {}", reply->status_text(), body_text(*reply));
        }
        if (miss) {
            if (++missed >= max_missed_polls) co_return ve_core::unexpected(std::move(*miss));
            log().info("indexing poll missed ({} in a row)", missed);
        } else {
            missed = 0;
            auto value = json::parse_value(reply->body);
            if (!value.has_value()) co_return ve_core::unexpected("poll parse: " + value.error().text());
            const auto status = steps::text_member(*value, "status");
            if (status == "ready") {
                const char* field = value->find("video_id") != nullptr ? "video_id" : "_id";
                auto video_id = steps::text_member(*value, field);
                if (!video_id || video_id->empty()) {
                    co_return ve_core::unexpected(std::string("TwelveLabs indexing returned no video id"));
                }
                co_return std::move(*video_id);
            }
            if (status == "failed") co_return ve_core::unexpected(std::string("TwelveLabs indexing failed"));
        }
        co_await client.sleeper->sleep(poll_interval);
    }
    co_return ve_core::unexpected(std::string("TwelveLabs indexing timed out"));
}

asio::awaitable<Outcome<IndexedVideo>> index_video(const TwelveLabsClient& client, std::filesystem::path file,
                                                   std::string index_name, double minutes) {
    auto index_id = co_await ensure_index(client, std::move(index_name));
    if (!index_id.has_value()) co_return ve_core::unexpected(std::move(index_id.error()));
    log().info("index ready: {}", *index_id);

    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) co_return ve_core::unexpected("stat proxy file: " + ec.message());
    auto asset_id = co_await upload_asset(client, file, size);
    if (!asset_id.has_value()) co_return ve_core::unexpected(std::move(asset_id.error()));
    log().info("uploaded {} as asset {}", file.string(), *asset_id);

    auto indexed = co_await index_asset(client, *index_id, std::move(*asset_id), minutes);
    if (!indexed.has_value()) co_return ve_core::unexpected(std::move(indexed.error()));
    auto video_id = co_await wait_until_ready(client, *index_id, std::move(*indexed));
    if (!video_id.has_value()) co_return ve_core::unexpected(std::move(video_id.error()));
    log().info("indexed as video {}", *video_id);
    co_return IndexedVideo{std::move(*index_id), std::move(*video_id)};
}

asio::awaitable<Outcome<std::vector<Moment>>> search(const TwelveLabsClient& client, std::string index_id,
                                                     std::string query) {
    http::MultipartBody form;
    form.text("index_id", std::move(index_id))
        .text("query_text", std::move(query))
        .text("search_options", "visual")
        .text("search_options", "audio");
    auto request = authorize(client, http::HttpRequest::post(client.base_url + "/search").multipart(std::move(form)));
    auto reply = co_await client.http_client.send(std::move(request));
    if (!reply.has_value()) co_return ve_core::unexpected("search: " + reply.error().text());
    auto value = parsed_reply(*reply, "search parse");
    if (!value.has_value()) co_return ve_core::unexpected(std::move(value.error()));
    if (!reply->is_success()) {
        co_return ve_core::unexpected(fmt::format("TwelveLabs search {}: {}", reply->status_text(), json_text(*value)));
    }
    std::vector<Moment> moments;
    const auto* data = value->find("data");
    if (data == nullptr || !data->is_array()) co_return moments;
    moments.reserve(data->as_array().size());
    for (const auto& hit : data->as_array()) {
        Moment m;
        m.start = number_or_zero(hit, "start");
        m.end = number_or_zero(hit, "end");
        m.relevance = narrowed(number_or_zero(hit, "score"));
        m.description = steps::text_member(hit, "confidence");
        moments.push_back(std::move(m));
    }
    co_return moments;
}

asio::awaitable<Outcome<std::string>> analyze(const TwelveLabsClient& client, std::string video_id,
                                              std::string prompt, double minutes) {
    const json::Value body = json::Object{{"max_tokens", json::Value(2048)},
                                          {"model_name", json::Value("pegasus1.2")},
                                          {"prompt", json::Value(std::move(prompt))},
                                          {"stream", json::Value(false)},
                                          {"temperature", json::Value(0.2)},
                                          {"video_id", json::Value(std::move(video_id))}};
    auto request = steps::post_json(client, "/analyze", body);
    request.header("x-kestrova-minutes", minutes_header_value(minutes));
    auto reply = co_await client.http_client.send(std::move(request));
    if (!reply.has_value()) co_return ve_core::unexpected("analyze: " + reply.error().text());
    auto value = parsed_reply(*reply, "analyze parse");
    if (!value.has_value()) co_return ve_core::unexpected(std::move(value.error()));
    if (!reply->is_success()) {
        co_return ve_core::unexpected(fmt::format("TwelveLabs analyze {}: {}", reply->status_text(), json_text(*value)));
    }
    co_return steps::text_member(*value, "data").value_or("");
}

}  // namespace ve_brain::providers::twelve_labs
