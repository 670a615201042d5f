/*
 * Sends a chat request to the model's endpoint and turns the reply into a ChatCompletion or an
 * error text. The body is written once, then posted up to a fixed number of times while the
 * service reports overload. The reply that ends the retries is parsed, checked for an error object
 * and for choices, and its first choice is moved into the result. Two process-wide counters supply
 * the session affinity keys that go out as a request header.
 */
#include "ve_brain/providers/kimi/chat_completion.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/kimi/chat_response.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"
#include "ve_core/retry.hpp"

namespace ve_brain::providers::kimi {
namespace {

namespace json = ve_core::json;
namespace http = ve_core::http;

// Atomic because keys may be drawn from several threads; each kind of key counts on its own, so
// drawing one leaves the numbering of the other alone.
std::atomic<std::uint64_t> chat_keys{0};
std::atomic<std::uint64_t> glm_keys{0};

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::kimi"); }

// Counts the first try too, so at most four repeats follow it.
constexpr unsigned max_attempts = 5;
constexpr std::chrono::milliseconds first_wait{800};

// Roughly the written size of a value, so the body is reserved once.
std::size_t estimated_size(const json::Value& v) {
    // Recursive, and only a guess: {"a":"bc"} counts 2 + (1 + 4) + (2 + 8) = 17 bytes against 10
    // written. A wrong guess costs memory or a reallocation, not correctness.
    switch (v.kind()) {
        case json::Value::Kind::String: return v.as_string().size() + 8;
        case json::Value::Kind::Array: {
            std::size_t n = 2;
            for (const auto& e : v.as_array()) n += estimated_size(e) + 1;
            return n;
        }
        case json::Value::Kind::Object: {
            std::size_t n = 2;
            for (const auto& [key, e] : v.as_object()) n += key.size() + 4 + estimated_size(e);
            return n;
        }
        default: return 24;
    }
}

// The 64 covers braces, keys and quotes. A "user" message with 800 bytes of content counts 64 + 4
// + (800 + 100 + 24) = 992.
std::size_t estimated_size(const ChatMessage& m) {
    std::size_t n = 64 + m.role.size();
    // Escapes lengthen a text; an eighth more covers ordinary prose and code.
    auto text = [](const std::string& s) { return s.size() + s.size() / 8 + 24; };
    if (m.content) n += text(*m.content);
    if (m.reasoning_content) n += text(*m.reasoning_content);
    if (m.tool_call_id) n += text(*m.tool_call_id);
    if (m.tool_calls) {
        for (const auto& c : *m.tool_calls) n += 80 + text(c.id) + text(c.type) + text(c.function.name) + text(c.function.arguments);
    }
    return n;
}

// What one failed try hands to the retry loop: the final error text and whether another try may
// help.
struct AttemptFailure {
    std::string text;
    bool retryable = false;
};

// Asked only about replies without a success status. The body is searched as well, so an overload
// reported under another status, such as 500, is still retried.
bool is_overloaded(int status, std::string_view body) {
    return status == 429 || status == 503 || body.find("Capacity temporarily exceeded") != std::string_view::npos ||
           body.find("\"code\":3040") != std::string_view::npos;
}

}  // namespace

std::string format_affinity_key(pid_t pid, std::uint64_t n) { return fmt::format("kestrova-{}-{}", pid, n); }
std::string format_glm_affinity_key(pid_t pid, std::uint64_t n) { return fmt::format("kestrova-glm-{}-{}", pid, n); }

// fetch_add returns the old count, so the + 1 makes the first key of process 812 end in "812-1".
// The pid keeps processes running side by side on one machine from sharing keys.
std::string chat_affinity_key() { return format_affinity_key(::getpid(), chat_keys.fetch_add(1) + 1); }
std::string glm_affinity_key() { return format_glm_affinity_key(::getpid(), glm_keys.fetch_add(1) + 1); }

ChatServiceConfig chat_client(AiProxyConfig proxy) {
    ChatServiceConfig c;
    c.model = std::string(chat_model);
    // Drawn once here, so all requests sent with this config carry the same affinity key.
    c.affinity_key = chat_affinity_key();
    c.proxy = std::move(proxy);
    return c;
}

std::string write_chat_request_body(const ChatServiceConfig& client, const std::vector<ChatMessage>& messages,
                                    std::optional<std::span<const json::Value>> tools, float temperature,
                                    std::uint32_t max_tokens, std::string buffer) {
    std::size_t estimate = 256 + client.model.size();
    for (const auto& m : messages) estimate += estimated_size(m);
    if (tools) {
        for (const auto& t : *tools) estimate += estimated_size(t) + 1;
    }
    // The writer takes over the caller's buffer, and the same string comes back from take(), which
    // lets a caller reuse its storage.
    json::Writer w(json::Layout::Compact, std::move(buffer));
    w.reserve(estimate);
    w.begin_object();
    w.key("model");
    w.string(client.model);
    w.key("messages");
    w.begin_array();
    for (const auto& m : messages) m.write_json(w);
    w.end_array();
    // Without tools both keys are left out, rather than written as null or an empty list.
    if (tools) {
        w.key("tools");
        w.begin_array();
        for (const auto& t : *tools) w.value(t);
        w.end_array();
        w.key("tool_choice");
        w.string("auto");
    }
    w.key("temperature");
    w.f32(temperature);
    w.key("max_completion_tokens");
    // Keeps the limit within 512 to 24000: 100 is sent as 512 and 50000 as 24000.
    w.u64(std::clamp<std::uint32_t>(max_tokens, 512, 24000));
    w.key("reasoning_effort");
    w.string("high");
    // Tests the caller's limit, not the clamped one: 8000 asks for a JSON object reply, 8001
    // leaves the format open.
    if (max_tokens <= 8000) {
        w.key("response_format");
        w.begin_object();
        w.key("type");
        w.string("json_object");
        w.end_object();
    }
    w.end_object();
    return std::move(w).take();
}

asio::awaitable<ve_core::expected<ChatCompletion, std::string>> chat_completion(
    const ChatServiceConfig& client, const std::vector<ChatMessage>& messages,
    std::optional<std::span<const json::Value>> tools, float temperature, std::uint32_t max_tokens) {
    const std::string body = write_chat_request_body(client, messages, tools, temperature, max_tokens);
    const Endpoint endpoint = chat_endpoint(client);
    unsigned attempt = 0;

    // Captures by reference, which holds because body, endpoint and attempt live in this
    // coroutine's frame until the retries have been awaited. The request is built afresh on each
    // try since send consumes it.
    auto send_once = [&]() -> asio::awaitable<ve_core::expected<http::HttpReply, AttemptFailure>> {
        auto request = http::HttpRequest::post(endpoint.url);
        if (endpoint.bearer) request.header("Authorization", *endpoint.bearer);
        request.header("Content-Type", "application/json");
        request.header("x-session-affinity", client.affinity_key);
        request.json(body);
        log().debug("chat request attempt {}", attempt);
        ++attempt;
        auto reply = co_await client.http_client.send(std::move(request));
        if (!reply.has_value()) {
            // A reply that arrived but could not be taken in whole is a reading failure.
            if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
                co_return ve_core::unexpected(AttemptFailure{std::string(parse_failed_prefix) + reply.error().text(), false});
            }
            // Transport failures are final; only an overloaded reply is tried again.
            co_return ve_core::unexpected(AttemptFailure{std::string(request_failed_prefix) + reply.error().text(), false});
        }
        log().debug("chat reply status {}, {} bytes", reply->status, reply->body.size());
        if (!reply->is_success()) {
            const bool retryable = is_overloaded(reply->status, reply->body);
            co_return ve_core::unexpected(AttemptFailure{
                std::string(api_error_prefix) + reply->status_text() + ": " + reply->body, retryable});
        }
        co_return std::move(*reply);
    };

    // The sleeper is dereferenced here, so the config must have one set before the call.
    auto reply = co_await ve_core::retry_with_backoff(
        max_attempts, first_wait, [](const AttemptFailure& f) { return f.retryable; }, *client.sleeper, send_once);
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error().text));

    auto parsed = ChatResponse::from_json_text(reply->body);
    if (!parsed.has_value()) co_return ve_core::unexpected(std::string(parse_failed_prefix) + parsed.error().text());
    // An error object can arrive under a success status, so it is checked before the choices;
    // otherwise it would be reported as a missing response.
    if (parsed->error) co_return ve_core::unexpected(std::string(kimi_error_prefix) + parsed->error->message);
    if (!parsed->choices || parsed->choices->empty()) co_return ve_core::unexpected(std::string(no_response));

    // Further choices are ignored. The texts are moved out, so parsed must not be read for them
    // afterwards.
    Choice& first = parsed->choices->front();
    ChatCompletion out;
    out.content = std::move(first.message.content);
    out.reasoning_content = std::move(first.message.reasoning_content);
    if (first.message.tool_calls) out.tool_calls = std::move(*first.message.tool_calls);
    out.finish_reason = first.finish_reason ? std::move(*first.finish_reason) : std::string("stop");
    co_return out;
}

}  // namespace ve_brain::providers::kimi
