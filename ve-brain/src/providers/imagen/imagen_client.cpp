/*
 * Sends image prediction requests to Google and returns the first image decoded. edit_image writes
 * the JSON with edit_body and passes it to predict, which adds the authorization, sends the
 * request and leaves the reply to image_from_response. predict takes a finished URL and body, so
 * it can serve other kinds of request as well. Errors are passed back as text, with a prefix that
 * tells which stage failed.
 */
#include "ve_brain/providers/imagen/imagen_client.hpp"

#include <fmt/format.h>

#include "ve_brain/providers/credentials.hpp"
#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/imagen/imagen_response.hpp"
#include "ve_brain/providers/request_text.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::imagen {
namespace {

namespace http = ve_core::http;
using ve_core::unexpected;

}  // namespace

// Writes the JSON by hand, so each brace and comma is placed here. One instance with only a prompt
// and an image gives
// {"instances":[{"prompt":...,"image":{"bytesBase64Encoded":...}}],"parameters":{...}}.
std::string edit_body(const ImagenEditRequest& request) {
    return write_body([&](BodySink& s) {
        s.raw(R"({"instances":[)");
        bool first = true;
        for (const ImagenInstance& instance : request.instances) {
            if (!first) s.raw(",");
            first = false;
            s.raw(R"({"prompt":)");
            s.quoted(instance.prompt);
            s.raw(R"(,"image":{"bytesBase64Encoded":)");
            s.base64(instance.image);
            s.raw("}");
            if (instance.mask) {
                const ImagenMask& mask = *instance.mask;
                s.raw(R"(,"mask":{)");
                bool any = false;
                // Writes the comma and key before a mask value. Any of the three members may be
                // missing, so the comma depends on what was written before: with only maskMode and
                // dilation set, just dilation gets one. The key is not escaped and must be a plain
                // literal.
                const auto member = [&](std::string_view key) {
                    if (any) s.raw(",");
                    any = true;
                    s.raw("\"");
                    s.raw(key);
                    s.raw("\":");
                };
                if (mask.image) {
                    member("bytesBase64Encoded");
                    s.base64(*mask.image);
                }
                if (mask.mask_mode) {
                    member("maskMode");
                    s.quoted(*mask.mask_mode);
                }
                if (mask.dilation) {
                    member("dilation");
                    s.number(*mask.dilation);
                }
                s.raw("}");
            }
            s.raw("}");
        }
        s.raw(R"(],"parameters":{"sampleCount":)");
        s.integer(request.sample_count);
        s.raw(R"(,"editMode":)");
        s.quoted(request.edit_mode);
        if (request.edit_steps) {
            s.raw(R"(,"editSteps":)");
            s.integer(*request.edit_steps);
        }
        // Closes parameters and then the whole body.
        s.raw("}}");
    });
}

// The service account setting is tested first, so its outcome stands even when an API key is
// present.
ve_core::expected<std::string, std::string> auth_token(const GoogleModelClient& client) {
    if (client.use_service_account) return service_account_token();
    if (client.config.api_key) return *client.config.api_key;
    return unexpected(std::string("No authentication configured"));
}

// The checks run from the outside in: HTTP status, JSON, error object, predictions, image data. An
// error object is reported ahead of an empty prediction list, so the service's own message is not
// hidden behind "No image generated".
ve_core::expected<GeneratedImage, std::string> image_from_response(const http::HttpReply& reply) {
    if (!reply.is_success()) {
        return unexpected(fmt::format("Imagen API error {}: {}", reply.status_text(), ve_core::utf8::lossy(reply.body)));
    }
    auto parsed = ImagenResponse::from_json_text(reply.body);
    if (!parsed.has_value()) return unexpected(std::string(parse_response_prefix) + parsed.error().text());
    if (parsed->error) return unexpected("API error: " + parsed->error->message);
    if (!parsed->predictions || parsed->predictions->empty()) return unexpected(std::string("No image generated"));
    ImagePrediction& first = parsed->predictions->front();
    if (!first.bytesBase64Encoded) return unexpected(std::string("No image data"));
    auto bytes = fallback::decode_inline(*first.bytesBase64Encoded);
    if (!bytes.has_value()) return unexpected(std::move(bytes.error()));
    // The MIME type is optional in the reply, so a default stands in when it is missing.
    return GeneratedImage{std::move(*bytes), first.mimeType.value_or(std::string(fallback::default_image_mime))};
}

// client is a reference and must outlive the awaitable.
asio::awaitable<ve_core::expected<GeneratedImage, std::string>> predict(const GoogleModelClient& client,
                                                                         std::string url, std::string body) {
    auto request = http::HttpRequest::post(std::move(url));
    request.header("Content-Type", "application/json");
    if (client.config.proxy) {
        request.header("Authorization", proxy_bearer(*client.config.proxy));
    } else if (client.use_service_account || client.config.project_id) {
        auto token = auth_token(client);
        // A missing token ends the call before anything is sent.
        if (!token.has_value()) co_return unexpected(std::move(token.error()));
        request.header("Authorization", "Bearer " + *token);
    }
    request.json(std::move(body));
    auto reply = co_await client.http_client.send(std::move(request));
    if (!reply.has_value()) {
        // The service did answer in this case, so the error gets the same prefix as an unreadable
        // reply.
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return unexpected(std::string(parse_response_prefix) + reply.error().text());
        }
        co_return unexpected("Request failed: " + reply.error().text());
    }
    co_return image_from_response(*reply);
}

// The body is built when the coroutine first runs and not at the call, so request must still be
// alive then.
asio::awaitable<ve_core::expected<GeneratedImage, std::string>> edit_image(std::string url,
                                                                            const ImagenEditRequest& request,
                                                                            const GoogleModelClient& client) {
    co_return co_await predict(client, std::move(url), edit_body(request));
}

}  // namespace ve_brain::providers::imagen
