/*
 * Sends a system and a user text to one of three chat services and returns the reply's text or an
 * error text. complete() runs a Call on a strand of its own; the Call prepares what it sends once
 * and then makes up to two attempts, each under a time limit. Every service has its own attempt
 * function that sends, checks the status and takes the text out of the reply, and the GLM one also
 * repeats single sends within an attempt. Time limits, temperature and output size come from
 * provider_settings(). An authorisation failure ends the call at once.
 */
#include "ve_brain/demo/llm/demo_model_client.hpp"

#include <asio/co_spawn.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ve_brain/demo/llm/model_replies.hpp"
#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/kimi/chat_completion.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/retry.hpp"
#include "ve_core/unicode.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::demo::llm {
namespace {

namespace http = ve_core::http;
namespace json = ve_core::json;
using providers::kimi::ChatMessage;
using Outcome = ve_core::expected<std::string, std::string>;
using namespace asio::experimental::awaitable_operators;

// Requests for at least this many tokens get the longer time limits in provider_settings().
constexpr std::uint32_t long_budget = 16'000;
constexpr unsigned glm_sends = 4;
constexpr std::chrono::milliseconds glm_pause_step{750};

ChatMessage message(std::string role, std::string content) {
    ChatMessage m;
    m.role = std::move(role);
    m.content = std::move(content);
    return m;
}

// Too many requests and these server errors may pass by themselves, so the same request is worth
// sending again. Other statuses are left to the caller's next attempt.
bool is_glm_retryable_status(int status) noexcept {
    return status == 429 || status == 500 || status == 502 || status == 503 || status == 504;
}

// A body read as text: invalid sequences become U+FFFD (valid text is kept as it is).
std::string as_text(std::string body) {
    if (ve_core::utf8::is_valid(body)) return body;
    return ve_core::utf8::lossy(body);
}

// A failed send with its message. `retryable` governs only the sends inside one GLM attempt; run()
// does not see it and may still start a second attempt.
struct GlmSendFailure {
    std::string text;
    bool retryable = false;
};

// The attempt's work, or nothing when `limit` passed first; the abandoned work is
// cancelled (an HTTP transfer in flight is closed).
asio::awaitable<std::optional<Outcome>> within(std::chrono::milliseconds limit, asio::awaitable<Outcome> work) {
    // The timer uses the coroutine's own executor, which is the strand made in complete().
    asio::steady_timer timer(co_await asio::this_coro::executor, limit);
    // The first side to finish cancels the other, and the expression waits until the cancelled
    // side has ended too. So abandoned work no longer uses the Call's members when the next
    // attempt starts.
    auto raced = co_await (std::move(work) || timer.async_wait(asio::use_awaitable));
    if (raced.index() == 0) co_return std::move(std::get<0>(raced));
    co_return std::nullopt;
}

// One call's requests; lives in the frame of the call.
class Call {
public:
    // Keeps a reference to the client, which must outlive the call, and fixes the settings for the
    // requested size `m`.
    Call(const DemoModelClient& client, std::string system, std::string user, std::uint32_t m)
        : client_(client), system_(std::move(system)), user_(std::move(user)),
          settings_(provider_settings(client.provider(), m)) {}

    // Runs once per Call, because prepare() moves the prompts out of their members. Success
    // returns at once; otherwise the last error is reported under the service's label.
    asio::awaitable<Outcome> run() {
        prepare();
        const std::string_view label = provider_label(client_.provider());
        // A limit set on the client takes precedence over the one that belongs to the service and
        // size.
        const std::chrono::milliseconds limit =
            client_.settings.attempt_limit ? *client_.settings.attempt_limit
                                           : std::chrono::milliseconds(settings_.attempt_limit);
        std::string last_error;
        for (unsigned k = 0; k < 2; ++k) {
            auto outcome = co_await within(limit, attempt());
            if (!outcome) {
                last_error = fmt::format("{} timed out ({}s)", label, settings_.attempt_limit.count());
            } else if (outcome->has_value()) {
                // The first star opens the optional that within() returns, the second the result
                // inside it.
                co_return std::move(**outcome);
            } else if (is_authorisation_failure(outcome->error())) {
                // A refused token would be refused again, so there is no second attempt, and the
                // error is passed on without the retry wording.
                co_return ve_core::unexpected(std::move(outcome->error()));
            } else {
                last_error = std::move(outcome->error());
            }
            // Waits 1 second after the first failure and 2 seconds after the second, before the
            // final error is returned. It goes through the client's sleeper, as do the waits
            // between GLM sends.
            co_await client_.sleeper->sleep(std::chrono::seconds(k + 1));
        }
        co_return ve_core::unexpected(fmt::format("{} failed after retries: {}", label, last_error));
    }

private:
    // What every attempt sends, made once.
    void prepare() {
        switch (client_.provider()) {
        case DemoProvider::Kimi: {
            const auto& kimi = std::get<KimiModel>(client_.model);
            // A copy, so the sleeper and the size limit set below apply to this call and leave the
            // client as it was.
            chat_ = kimi.chat;
            chat_.sleeper = client_.sleeper;
            auto options = chat_.http_client.options();
            options.max_reply_bytes = client_.settings.max_reply_bytes;
            // The reply limit is an option of the HTTP client here, so a new client is made from
            // the changed options. The other two services set the limit on each request.
            chat_.http_client = http::HttpClient(std::move(options));
            messages_.push_back(message("system", std::move(system_)));
            messages_.push_back(message("user", std::move(user_)));
            break;
        }
        case DemoProvider::Glm: {
            const auto& glm = std::get<GlmModel>(client_.model);
            // Used only to hand the model's name to the body writer; the address and the token are
            // taken from `glm` when sending.
            providers::ChatServiceConfig writer_config;
            writer_config.model = glm.model;
            std::vector<ChatMessage> messages;
            messages.push_back(message("system", std::move(system_)));
            messages.push_back(message("user", std::move(user_)));
            // Written once and kept, so each send of this call carries the same bytes.
            body_ = providers::kimi::write_chat_request_body(writer_config, messages, std::nullopt,
                                                             settings_.temperature, settings_.output_tokens);
            break;
        }
        case DemoProvider::Gemini: body_ = gemini_body(); break;
        }
    }

    // Hands on the awaitable of the chosen service without being a coroutine itself; within() then
    // runs it against the timer.
    asio::awaitable<Outcome> attempt() {
        switch (client_.provider()) {
        case DemoProvider::Kimi: return kimi_attempt();
        case DemoProvider::Glm: return glm_attempt();
        case DemoProvider::Gemini: return gemini_attempt();
        }
        return gemini_attempt();
    }

    asio::awaitable<Outcome> kimi_attempt() {
        // The messages stay in the member and are not moved, since a second attempt needs them
        // again.
        auto reply = co_await providers::kimi::chat_completion(chat_, messages_, std::nullopt, settings_.temperature,
                                                               settings_.output_tokens);
        if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
        // A blank reply counts as a failure, which gives it a second attempt like other errors.
        if (!reply->content || ve_core::unicode::is_blank(*reply->content)) {
            co_return ve_core::unexpected(std::string("Kimi returned no content"));
        }
        co_return std::move(*reply->content);
    }

    // Sends the prepared body one time. Whether another send may follow is decided here, through
    // the flag in the failure.
    asio::awaitable<ve_core::expected<std::string, GlmSendFailure>> glm_send() {
        const auto& glm = std::get<GlmModel>(client_.model);
        auto request = http::HttpRequest::post(glm.endpoint);
        request.header("Authorization", "Bearer " + glm.access_token);
        request.header("content-type", "application/json");
        // The key belongs to the client, so all sends of its calls carry the same one.
        request.header("x-session-affinity", glm.affinity_key);
        request.json(body_);
        request.max_reply_bytes = client_.settings.max_reply_bytes;
        auto reply = co_await glm.http.send(std::move(request));
        if (!reply.has_value()) {
            // An oversized body means that the service did answer, hence the different wording.
            // Neither case is repeated within the attempt.
            const bool unreadable = reply.error().kind() == http::HttpErrorKind::BodyTooLarge;
            co_return ve_core::unexpected(GlmSendFailure{
                fmt::format("{}{}", unreadable ? "GLM response failed: " : "GLM request failed: ", reply.error().text()),
                false});
        }
        // Converted before the status is looked at, because the text of an error body goes into
        // the message below.
        std::string text = as_text(std::move(reply->body));
        if (!reply->is_success()) {
            co_return ve_core::unexpected(GlmSendFailure{fmt::format("GLM API {}: {}", reply->status_text(), text),
                                                         is_glm_retryable_status(reply->status)});
        }
        co_return text;
    }

    // Wraps the repeated sends and then reads the reply. The sends and the pauses between them all
    // count against the single time limit of this attempt.
    asio::awaitable<Outcome> glm_attempt() {
        // Grows by one step each time: 750 ms for n = 0, 1500 ms for n = 1.
        auto pause = [](unsigned n) { return glm_pause_step * static_cast<int>(n + 1); };
        auto body = co_await ve_core::retry_on_schedule(
            glm_sends, pause, [](const GlmSendFailure& f) { return f.retryable; }, *client_.sleeper,
            [this] { return glm_send(); }, ve_core::FinalWait::Keep);
        if (!body.has_value()) co_return ve_core::unexpected(std::move(body.error().text));

        auto parsed = ChatResponse::from_json_text(*body);
        if (!parsed.has_value()) co_return ve_core::unexpected("GLM returned invalid JSON: " + parsed.error().text());
        // A reply with a success status can still carry an error object, so this is tested before
        // the choices.
        if (parsed->error) co_return ve_core::unexpected("GLM error: " + parsed->error->message);
        // Both tests must come before front(), which needs a list with an element.
        if (!parsed->choices || parsed->choices->empty()) co_return ve_core::unexpected(std::string(glm_no_content));
        auto& content = parsed->choices->front().message.content;
        if (!content || ve_core::unicode::is_blank(*content)) {
            co_return ve_core::unexpected(std::string(glm_no_content));
        }
        co_return std::move(*content);
    }

    // Writes the request by hand as compact JSON. It moves both prompts into the document, so it
    // can run only once for a Call.
    std::string gemini_body() {
        json::Writer w(json::Layout::Compact);
        // Room for both texts, an eighth more for escapes, and 256 bytes for the fixed parts.
        // Texts of 8000 and 800 bytes reserve 10156. The sizes must be read before the texts are
        // moved below.
        w.reserve(user_.size() + user_.size() / 8 + system_.size() + system_.size() / 8 + 256);
        w.begin_object();
        w.key("contents");
        w.begin_array();
        Content user;
        user.role = "user";
        user.parts.emplace_back().text = std::move(user_);
        user.write_json(w);
        w.end_array();
        w.key("generationConfig");
        w.begin_object();
        w.key("temperature");
        w.f32(settings_.temperature);
        w.key("maxOutputTokens");
        w.u64(settings_.output_tokens);
        w.key("thinkingConfig");
        w.begin_object();
        w.key("thinkingBudget");
        w.u64(2048);
        w.end_object();
        w.end_object();
        // An empty system text leaves the member out altogether.
        if (!system_.empty()) {
            w.key("systemInstruction");
            Content system;
            system.parts.emplace_back().text = std::move(system_);
            system.write_json(w);
        }
        w.end_object();
        return std::move(w).take();
    }

    // The address is worked out from the model and the proxy on each attempt, while the body is
    // the one made in prepare().
    asio::awaitable<Outcome> gemini_attempt() {
        const auto& gemini = std::get<GeminiModel>(client_.model);
        providers::GeminiChatConfig config;
        config.model = gemini.model;
        config.proxy = providers::AiProxyConfig{gemini.proxy_base, gemini.access_token};
        const providers::Endpoint endpoint = providers::gemini_generate_content_endpoint(config);
        auto request = http::HttpRequest::post(endpoint.url);
        // The endpoint decides whether a token is sent; without one the header is left out.
        if (endpoint.bearer) request.header("Authorization", *endpoint.bearer);
        request.header("Content-Type", "application/json");
        request.json(body_);
        request.max_reply_bytes = client_.settings.max_reply_bytes;
        auto reply = co_await gemini.http.send(std::move(request));
        if (!reply.has_value()) {
            // Too large a reply is reported as a parsing failure, since the request itself went
            // through.
            if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
                co_return ve_core::unexpected("Failed to parse response: " + reply.error().text());
            }
            co_return ve_core::unexpected("Request failed: " + reply.error().text());
        }
        // Tested before parsing, so an error page that is not JSON is still reported with its
        // status and text.
        if (!reply->is_success()) {
            co_return ve_core::unexpected(
                fmt::format("Gemini API error {}: {}", reply->status_text(), as_text(std::move(reply->body))));
        }
        auto parsed = GeminiResponse::from_json_text(reply->body);
        if (!parsed.has_value()) co_return ve_core::unexpected("Failed to parse response: " + parsed.error().text());
        if (parsed->error) co_return ve_core::unexpected("Gemini error: " + parsed->error->message);
        if (!parsed->candidates || parsed->candidates->empty()) {
            co_return ve_core::unexpected(std::string(gemini_no_candidates));
        }
        Candidate& first = parsed->candidates->front();
        // Only the content is moved out of the candidate; its finish reason stays usable for the
        // message on the next line.
        auto text = take_first_string(std::move(first.content));
        if (!text || ve_core::unicode::is_blank(*text)) co_return ve_core::unexpected(gemini_no_text(first.finishReason));
        co_return std::move(*text);
    }

    // Not owned; the client must stay alive until run() has finished.
    const DemoModelClient& client_;
    std::string system_;
    std::string user_;
    ProviderSettings settings_;
    // Filled for Kimi only, together with the messages; the other two services use `body_`
    // instead.
    providers::ChatServiceConfig chat_;
    std::vector<ChatMessage> messages_;
    std::string body_;
};

// Holds the Call in its own coroutine frame, so the members that the attempts refer to stay alive
// across every suspension.
asio::awaitable<Outcome> run_call(const DemoModelClient& client, std::string system, std::string user,
                                  std::uint32_t m) {
    Call call(client, std::move(system), std::move(user), m);
    co_return co_await call.run();
}

}  // namespace

// The label also begins the timeout and the final error text in run().
std::string_view provider_label(DemoProvider provider) noexcept {
    switch (provider) {
    case DemoProvider::Kimi: return "Kimi";
    case DemoProvider::Glm: return "GLM";
    case DemoProvider::Gemini: return "Gemini";
    }
    return "Gemini";
}

// `m` is the number of output tokens asked for, and the time limit is chosen from it before it is
// clamped. For Kimi, 4000 gives 120 seconds and is raised to 8000; for GLM, 30000 gives 240
// seconds and is lowered to 24000. Gemini gets `m` unchanged.
ProviderSettings provider_settings(DemoProvider provider, std::uint32_t m) noexcept {
    const bool long_reply = m >= long_budget;
    switch (provider) {
    case DemoProvider::Kimi:
        return ProviderSettings{std::chrono::seconds(long_reply ? 180 : 120), 0.6f,
                                std::clamp<std::uint32_t>(m, 8'000, 24'000), m <= 8'000};
    case DemoProvider::Glm:
        return ProviderSettings{std::chrono::seconds(long_reply ? 240 : 120), 0.35f,
                                std::clamp<std::uint32_t>(m, 512, 24'000), m <= 8'000};
    case DemoProvider::Gemini:
        return ProviderSettings{std::chrono::seconds(long_reply ? 240 : 150), 0.6f, m, false};
    }
    return {};
}

// Works on the error text, as that is all the attempts return. The two status numbers count
// wherever they stand, and the word is compared without regard to ASCII case, so "Unauthorized"
// matches.
bool is_authorisation_failure(std::string_view error) noexcept {
    if (error.find("401") != std::string_view::npos || error.find("403") != std::string_view::npos) return true;
    constexpr std::string_view word = "unauthorized";
    if (error.size() < word.size()) return false;
    for (std::size_t i = 0; i + word.size() <= error.size(); ++i) {
        bool same = true;
        for (std::size_t j = 0; j < word.size() && same; ++j) {
            char c = error[i + j];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            same = c == word[j];
        }
        if (same) return true;
    }
    return false;
}

// Starts from the usual chat configuration for the proxy and replaces only the model.
DemoModelClient DemoModelClient::kimi(const providers::AiProxyConfig& proxy) {
    DemoModelClient c;
    providers::ChatServiceConfig chat = providers::kimi::chat_client(proxy);
    chat.model = std::string(kimi_demo_model);
    c.model = KimiModel{std::move(chat)};
    return c;
}

// `route` exists only to work out the endpoint's address, which is then kept. The affinity key is
// also taken once here and stays the same for the client's lifetime.
DemoModelClient DemoModelClient::glm(const providers::AiProxyConfig& proxy) {
    providers::ChatServiceConfig route;
    route.proxy = proxy;
    DemoModelClient c;
    c.model = GlmModel{proxy.auth_jwt, providers::kimi::chat_endpoint(route).url, std::string(glm_demo_model),
                       providers::kimi::glm_affinity_key(), providers::http_client_180s()};
    return c;
}

// Keeps the proxy's base address instead of a finished one, because each attempt builds its
// endpoint from base and model.
DemoModelClient DemoModelClient::gemini(const providers::AiProxyConfig& proxy) {
    DemoModelClient c;
    c.model = GeminiModel{proxy.auth_jwt, proxy.proxy_base_url, std::string(gemini_demo_model), http::HttpClient()};
    return c;
}

// Gives access to the HTTP client of whichever service is held. The reference leads into `model`
// and is no longer valid once another kind of model is assigned.
ve_core::http::HttpClient& DemoModelClient::http_client() noexcept {
    return std::visit(
        [](auto& m) -> http::HttpClient& {
            // Kimi's HTTP client sits inside its chat configuration; the other two hold theirs
            // directly.
            if constexpr (std::is_same_v<std::decay_t<decltype(m)>, KimiModel>) {
                return m.chat.http_client;
            } else {
                return m.http;
            }
        },
        model);
}

// A view into the model's own string, or an empty one for Gemini, which has no such key.
std::string_view DemoModelClient::affinity_key() const noexcept {
    if (const auto* k = std::get_if<KimiModel>(&model)) return k->chat.affinity_key;
    if (const auto* g = std::get_if<GlmModel>(&model)) return g->affinity_key;
    return {};
}

// Both prompts are taken by value and moved along into the call's frame, so the caller need not
// keep them. The client itself is only referred to and must live until the result is there.
asio::awaitable<ve_core::expected<std::string, std::string>> DemoModelClient::complete(std::string system,
                                                                                      std::string user,
                                                                                      std::uint32_t max_tokens) const {
    // One strand per call: the time-limit race and the cancellation of the request
    // it abandons never run at once on two threads.
    auto strand = asio::make_strand(co_await asio::this_coro::executor);
    // The call runs on the strand, and the awaiting coroutine resumes on its own executor with the
    // result.
    co_return co_await asio::co_spawn(strand, run_call(*this, std::move(system), std::move(user), max_tokens),
                                      asio::use_awaitable);
}

}  // namespace ve_brain::demo::llm
