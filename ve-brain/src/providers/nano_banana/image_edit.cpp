/*
 * Edits an image by sending it with a prompt to a Gemini image model and returns the first image
 * in the reply. A preset is first turned into a prompt and then takes the same path as a free one.
 * The request body carries the image inline as base64, with a type guessed from its leading bytes.
 * The reply is checked for transport, status, parsing and error object before its first candidate
 * is searched.
 */
#include "ve_brain/providers/nano_banana/image_edit.hpp"

#include <fmt/format.h>

#include "ve_brain/providers/endpoints.hpp"
#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/nano_banana/edit_response.hpp"
#include "ve_brain/providers/request_text.hpp"
#include "ve_core/http/http_error.hpp"
#include "ve_core/http/request.hpp"
#include "ve_core/utf8.hpp"

namespace ve_brain::providers::nano_banana {
namespace {

namespace http = ve_core::http;
using ve_core::unexpected;

// Joins several lambdas into one callable for std::visit, which needs an overload for every
// alternative; a new preset without its own lambda fails to compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the lambda types be deduced from the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view prefix) noexcept {
    // Checked before any byte is read, so a short image gives false: "WEBP" at offset 8 needs at
    // least 12 bytes.
    if (bytes.size() < at + prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // The cast matters where char is signed: 0x89 in the prefix would otherwise compare as
        // -119 against 137.
        if (bytes[at + i] != static_cast<unsigned char>(prefix[i])) return false;
    }
    return true;
}

}  // namespace

std::string preset_prompt(const ImageEditPreset& preset) {
    return std::visit(
        Overloaded{
            [](const BlurBackground&) { return std::string("Blur the background while keeping the subject sharp"); },
            [](const RemoveObject& p) { return fmt::format("Remove the {} from the image", p.object); },
            [](const RemovePeople&) { return std::string("Remove all people from the image"); },
            [](const ChangeColor& p) { return fmt::format("Change the color of the {} to {}", p.object, p.color); },
            [](const AddText& p) { return fmt::format("Add the text '{}' at the {} of the image", p.text, p.position); },
            [](const BlackAndWhite&) { return std::string("Convert this image to black and white"); },
            [](const Enhance&) { return std::string("Enhance this image, improve quality and colors"); },
            [](const Custom& p) { return p.prompt; },
        },
        preset);
}

// Looks at signatures only and does not check that the rest is a real image. Unknown or very short
// data is called PNG, so a type is always sent.
std::string_view sniff_image_mime(std::span<const std::uint8_t> image) noexcept {
    if (image.size() < 3) return "image/png";
    if (starts_with(image, 0, "\x89PNG")) return "image/png";
    if (starts_with(image, 0, "\xFF\xD8\xFF")) return "image/jpeg";
    if (starts_with(image, 0, "GIF")) return "image/gif";
    // A RIFF file holds its size in bytes 4 to 7, which are skipped; "RIFF" alone is not enough,
    // since WAV files begin with it too.
    if (image.size() > 12 && starts_with(image, 0, "RIFF") && starts_with(image, 8, "WEBP")) return "image/webp";
    return "image/png";
}

// The prompt is quoted as JSON text, so quotes and line breaks in it cannot end the string early.
std::string edit_body(std::span<const std::uint8_t> image, std::string_view prompt) {
    const std::string text = fmt::format("Edit this image: {}", prompt);
    return write_body([&](BodySink& s) {
        s.raw(R"({"contents":[{"parts":[{"inlineData":{"mimeType":)");
        s.quoted(sniff_image_mime(image));
        s.raw(R"(,"data":)");
        s.base64(image);
        s.raw(R"(}},{"text":)");
        s.quoted(text);
        s.raw(R"(}]}],"generationConfig":{"responseModalities":["IMAGE"],"responseMimeType":"image/png"}})");
    });
}

// The client, image and prompt are borrowed, so they must stay alive until the returned awaitable
// has finished.
asio::awaitable<ve_core::expected<GeneratedImage, std::string>> edit_image(
    const ProviderClient<GeminiImageConfig>& client, std::span<const std::uint8_t> image, std::string_view prompt) {
    const GeminiImageConfig& config = client.config;
    auto request = http::HttpRequest::post(generate_content_url(config, image_model));
    request.header("Content-Type", "application/json");
    // The proxy's token comes first; otherwise the key is sent as a bearer token only when a
    // project id is set, and with neither no Authorization header is added.
    if (config.proxy) request.header("Authorization", proxy_bearer(*config.proxy));
    else if (config.project_id) request.header("Authorization", "Bearer " + config.api_key);
    request.json(edit_body(image, prompt));

    auto reply = co_await client.http_client.send(std::move(request));
    if (!reply.has_value()) {
        if (reply.error().kind() == http::HttpErrorKind::BodyTooLarge) {
            co_return unexpected(std::string(parse_response_prefix) + reply.error().text());
        }
        co_return unexpected("Request failed: " + reply.error().text());
    }
    if (!reply->is_success()) {
        co_return unexpected(
            fmt::format("Nano Banana API error {}: {}", reply->status_text(), ve_core::utf8::lossy(reply->body)));
    }
    auto parsed = EditResponse::from_json_text(reply->body);
    // Dropped before the image is decoded, since the encoded text can be large; nothing below
    // reads it.
    reply->body = std::string();
    if (!parsed.has_value()) co_return unexpected(std::string(parse_response_prefix) + parsed.error().text());
    if (parsed->error) co_return unexpected("API error: " + parsed->error->message);
    const std::string no_image("No image data in response");
    if (!parsed->candidates || parsed->candidates->empty()) co_return unexpected(no_image);
    // Later candidates are not looked at, even if this one has no image.
    const Candidate& first = parsed->candidates->front();
    if (!first.content || !first.content->parts) co_return unexpected(no_image);
    // Text parts are skipped. The first part with inline data settles the outcome: if its data is
    // missing or does not decode, the call fails without trying the parts after it.
    for (const ResponsePart& part : *first.content->parts) {
        if (!part.inlineData) continue;
        if (!part.inlineData->data) co_return unexpected(std::string(fallback::no_image_bytes));
        auto bytes = fallback::decode_inline(*part.inlineData->data);
        if (!bytes.has_value()) co_return unexpected(std::move(bytes.error()));
        co_return GeneratedImage{std::move(*bytes),
                                 part.inlineData->mimeType.value_or(std::string(fallback::default_image_mime))};
    }
    co_return unexpected(no_image);
}

asio::awaitable<ve_core::expected<GeneratedImage, std::string>> edit_with_preset(
    const ProviderClient<GeminiImageConfig>& client, std::span<const std::uint8_t> image,
    const ImageEditPreset& preset) {
    // Held in this coroutine's frame because edit_image only views the prompt; co_await keeps it
    // alive until the edit is done.
    const std::string prompt = preset_prompt(preset);
    co_return co_await edit_image(client, image, prompt);
}

}  // namespace ve_brain::providers::nano_banana
