/*
 * Turns a model, a prompt and optional size, style and aspect ratio into one JSON body, sends it
 * with a single call, and hands back the picture the reply carries. The model is first mapped to a
 * family, and the family decides the body type, which options are kept, where the picture is
 * looked for and how a missing one is reported. image_request_body chooses the body, whose
 * write_json goes through a variant visit, and generate_image runs the steps in order around one
 * co_await. An option the chosen body has no member for is dropped without an error.
 */
#include "ve_brain/providers/cloudflare_ai/image_generation.hpp"

#include <charconv>
#include <utility>
#include <vector>

namespace ve_brain::providers::cloudflare_ai {
namespace {

using ve_core::json::Writer;

// A key has to be followed by exactly one value, so the pair is written together here. The
// optional helpers below write neither half when there is no value, which leaves the member out
// instead of sending null.
void text_member(Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
}

void optional_text_member(Writer& w, std::string_view key, const std::optional<std::string>& value) {
    if (value) text_member(w, key, *value);
}

void optional_ratio_member(Writer& w, std::string_view key, std::optional<AspectRatio> aspect) {
    if (auto text = aspect_ratio_text(aspect)) text_member(w, key, *text);
}

// An unsigned 32-bit decimal with an optional leading "+" and nothing else.
std::optional<std::uint32_t> read_dimension(std::string_view piece) {
    // std::from_chars does not accept a plus sign, so a single one is taken off first. "+512"
    // reads as 512, while "++512" still fails because the second sign reaches the parser.
    if (piece.starts_with('+')) piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // Both tests are needed: ec catches text without leading digits and values above 4294967295,
    // and end catches trailing characters, so "512px" is refused instead of read as 512.
    if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
    return value;
}

// Gives the frame used when no explicit size was passed. A missing ratio gets the same 1024 by
// 1024 square as Ratio1x1.
FluxDimensions aspect_frame(std::optional<AspectRatio> aspect) {
    if (!aspect) return {1024, 1024};
    switch (*aspect) {
    case AspectRatio::Ratio16x9: return {1280, 720};
    case AspectRatio::Ratio9x16: return {720, 1280};
    case AspectRatio::Ratio1x1: return {1024, 1024};
    case AspectRatio::Ratio4x3: return {1024, 768};
    case AspectRatio::Ratio3x4: return {768, 1024};
    case AspectRatio::Ratio21x9: return {1536, 640};
    }
    // Reached just for a value outside the named enumerators, since each case above returns. The
    // other switches over enums here end in a fallback for the same reason.
    return {1024, 1024};
}

// Flux2Dev gets 25 steps and the other models of the family get 4. The caller cannot override the
// count.
std::uint32_t flux_steps(ImageModel model) { return model == ImageModel::Flux2Dev ? 25 : 4; }

}  // namespace

std::string_view image_model_id(ImageModel model) noexcept {
    switch (model) {
    case ImageModel::GptImage2: return "openai/gpt-image-2";
    case ImageModel::Imagen4: return "google/imagen-4";
    case ImageModel::Flux2Dev: return "@cf/black-forest-labs/flux-2-dev";
    case ImageModel::Flux2Klein9b: return "@cf/black-forest-labs/flux-2-klein-9b";
    case ImageModel::Flux2Klein4b: return "@cf/black-forest-labs/flux-2-klein-4b";
    case ImageModel::Flux1Schnell: return "@cf/black-forest-labs/flux-1-schnell";
    case ImageModel::RecraftV4: return "recraft/recraftv4";
    case ImageModel::Seedream5Lite: return "bytedance/seedream-5-lite";
    case ImageModel::Wan26Image: return "alibaba/wan-2.6-image";
    }
    // This fallback has to agree with the one in image_family, which answers Flux, so that the
    // address and the body shape still belong together.
    return "@cf/black-forest-labs/flux-2-dev";
}

// The family selects the request shape, so models share one only if they take the same JSON
// members. A new model needs a case here as well as in image_model_id.
ImageFamily image_family(ImageModel model) noexcept {
    switch (model) {
    case ImageModel::GptImage2: return ImageFamily::GptImage;
    case ImageModel::Imagen4: return ImageFamily::Imagen4;
    case ImageModel::Flux2Dev:
    case ImageModel::Flux2Klein9b:
    case ImageModel::Flux2Klein4b:
    case ImageModel::Flux1Schnell: return ImageFamily::Flux;
    case ImageModel::RecraftV4: return ImageFamily::Recraft;
    case ImageModel::Seedream5Lite: return ImageFamily::Seedream;
    case ImageModel::Wan26Image: return ImageFamily::Wan;
    }
    return ImageFamily::Flux;
}

void GptImageBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    text_member(w, "quality", "high");
    // This body carries no aspect ratio, so a ratio without a size leaves the frame unstated in
    // the request.
    optional_text_member(w, "size", size);
    text_member(w, "background", "opaque");
    text_member(w, "output_format", "png");
    w.end_object();
}

void Imagen4Body::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    optional_ratio_member(w, "aspect_ratio", aspect);
    w.end_object();
}

void FluxBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    w.key("steps");
    w.u64(steps);
    w.key("width");
    w.u64(width);
    w.key("height");
    w.u64(height);
    w.end_object();
}

void RecraftBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    optional_text_member(w, "size", size);
    optional_text_member(w, "style", style);
    w.end_object();
}

void SeedreamBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    // Ratio and size are independent members here and both are sent when both are given, unlike
    // Flux, where a size overrides the ratio before the body is built.
    optional_ratio_member(w, "aspect_ratio", aspect);
    optional_text_member(w, "size", size);
    text_member(w, "output_format", "png");
    w.end_object();
}

void WanBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    optional_text_member(w, "size", size);
    w.end_object();
}

void ImageRequestBody::write_json(Writer& w) const {
    // The generic lambda is compiled for each alternative of the variant, so a new body type
    // without a matching write_json fails to build instead of failing at run time.
    std::visit([&w](const auto& body) { body.write_json(w); }, family);
}

FluxDimensions flux_dimensions(const std::optional<std::string>& size, std::optional<AspectRatio> aspect) {
    // A size takes priority over the ratio: once one is present the ratio is not consulted, even
    // if the size cannot be read.
    if (!size) return aspect_frame(aspect);
    const std::string_view text = *size;
    const auto x = text.find('x');
    // Exactly one lowercase "x" is required. "1024" and "1x2x3" both give the full 1024 by 1024
    // default.
    if (x == std::string_view::npos || text.find('x', x + 1) != std::string_view::npos) return {1024, 1024};
    // Each side falls back separately: "800x600" gives 800 by 600, and "x768" gives 1024 by 768
    // because the empty left part does not parse.
    return {read_dimension(text.substr(0, x)).value_or(1024), read_dimension(text.substr(x + 1)).value_or(1024)};
}

ImageRequestBody image_request_body(ImageModel model, std::string prompt, std::optional<std::string> size,
                                    std::optional<std::string> style, std::optional<AspectRatio> aspect) {
    // Just one case runs, so each string is moved at most once. Size reaches each family except
    // Imagen4, and style reaches Recraft alone.
    switch (image_family(model)) {
    case ImageFamily::GptImage: return {GptImageBody{std::move(prompt), std::move(size)}};
    case ImageFamily::Imagen4: return {Imagen4Body{std::move(prompt), aspect}};
    case ImageFamily::Flux: {
        // Flux takes numbers instead of the size text, so size is read here and not moved.
        const FluxDimensions d = flux_dimensions(size, aspect);
        return {FluxBody{std::move(prompt), flux_steps(model), d.width, d.height}};
    }
    case ImageFamily::Recraft: return {RecraftBody{std::move(prompt), std::move(size), std::move(style)}};
    case ImageFamily::Seedream: return {SeedreamBody{std::move(prompt), aspect, std::move(size)}};
    case ImageFamily::Wan: return {WanBody{std::move(prompt), std::move(size)}};
    }
    return {WanBody{std::move(prompt), std::move(size)}};
}

std::optional<std::string> pick_image(ImageFamily family, ImageResponse reply) {
    // Seedream's picture is taken from the front of the list. With a missing or empty list it
    // falls through to the single image field that the other families use.
    if (family == ImageFamily::Seedream && reply.images && !reply.images->empty()) {
        return std::move(reply.images->front());
    }
    return std::move(reply.image);
}

std::string_view no_image_text(ImageFamily family) noexcept {
    switch (family) {
    case ImageFamily::GptImage: return "GPT Image: no image in response";
    case ImageFamily::Imagen4: return "Imagen 4: no image in response";
    case ImageFamily::Flux: return "FLUX: no image in response";
    case ImageFamily::Recraft: return "Recraft: no image in response";
    case ImageFamily::Seedream: return "Seedream: no image in response";
    case ImageFamily::Wan: return "Wan: no image in response";
    }
    return "FLUX: no image in response";
}

asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> generate_image(
    const WorkersAiConfig& config, ImageModel model, std::string prompt, std::optional<std::string> size,
    std::optional<std::string> style, std::optional<AspectRatio> aspect) {
    // Held as a named string because it is needed twice, for the call and again for the returned
    // media.
    const std::string model_id(image_model_id(model));
    ImageRequestBody body = image_request_body(model, std::move(prompt), std::move(size), std::move(style), aspect);
    auto reply = co_await run<ImageResponse>(config, model_id, std::move(body));
    // A failed call passes its own message on unchanged. The reply may be dereferenced only after
    // this check.
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    auto image = pick_image(image_family(model), std::move(*reply));
    // A call can succeed and still carry no picture, so that case gets a message naming the
    // family.
    if (!image) co_return ve_core::unexpected(std::string(no_image_text(image_family(model))));
    co_return GeneratedMedia{std::move(*image), model_id};
}

}  // namespace ve_brain::providers::cloudflare_ai
