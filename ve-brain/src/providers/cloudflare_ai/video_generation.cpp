/*
 * Builds a video request for one of several model families, sends it, and returns the video field
 * of the reply with the model id. Each family has its own body type, and video_request_body fits
 * the requested seconds and aspect ratio to what that body can carry before anything is sent. That
 * step can fail, because Hailuo cannot work without a starting image, so generate_video checks its
 * result before the call. Failures of the call and replies without a video come back as error
 * strings as well.
 */
#include "ve_brain/providers/cloudflare_ai/video_generation.hpp"

#include <algorithm>
#include <utility>

namespace ve_brain::providers::cloudflare_ai {
namespace {

using ve_core::json::Writer;

void text_member(Writer& w, std::string_view key, std::string_view value) {
    w.key(key);
    w.string(value);
}

void number_member(Writer& w, std::string_view key, std::uint32_t value) {
    w.key(key);
    w.u64(value);
}

void flag_member(Writer& w, std::string_view key, bool value) {
    w.key(key);
    w.boolean(value);
}

void optional_text_member(Writer& w, std::string_view key, const std::optional<std::string>& value) {
    if (value) text_member(w, key, *value);
}

// Runway's ratio is written as a width and height pair rather than a plain ratio, so Ratio16x9 is
// sent as "1280:720" and Ratio1x1 as "960:960".
std::string_view runway_ratio(AspectRatio aspect) {
    switch (aspect) {
    case AspectRatio::Ratio16x9: return "1280:720";
    case AspectRatio::Ratio9x16: return "720:1280";
    case AspectRatio::Ratio1x1: return "960:960";
    case AspectRatio::Ratio4x3: return "1104:832";
    case AspectRatio::Ratio3x4: return "832:1104";
    case AspectRatio::Ratio21x9: return "1584:672";
    }
    return "1280:720";
}

// Rounds the request down to one of three lengths, with 4 as the floor: 0 to 5 give "4s", 6 and 7
// give "6s", and 8 or more give "8s". The unit is part of the text, so this body sends a string
// where the others send a number.
std::string_view veo_duration(std::uint32_t seconds) {
    if (seconds < 6) return "4s";
    if (seconds < 8) return "6s";
    return "8s";
}

}  // namespace

std::string_view video_model_id(VideoModel model) noexcept {
    switch (model) {
    case VideoModel::Veo31: return "google/veo-3.1";
    case VideoModel::Veo31Fast: return "google/veo-3.1-fast";
    case VideoModel::Veo3: return "google/veo-3";
    case VideoModel::Veo3Fast: return "google/veo-3-fast";
    case VideoModel::PixverseV6: return "pixverse/v6";
    case VideoModel::RunwayGen45: return "runwayml/gen-4.5";
    case VideoModel::ViduQ3Pro: return "vidu/q3-pro";
    case VideoModel::ViduQ3Turbo: return "vidu/q3-turbo";
    case VideoModel::Hailuo23: return "minimax/hailuo-2.3";
    case VideoModel::Hailuo23Fast: return "minimax/hailuo-2.3-fast";
    }
    // Has to stay in step with video_family, which falls back to Veo, so that id and body match
    // for a value outside the enumerators.
    return "google/veo-3.1";
}

// The fast, turbo and plain variants of a model share a family, and with it the body, the duration
// limits and the error text.
VideoFamily video_family(VideoModel model) noexcept {
    switch (model) {
    case VideoModel::Veo31:
    case VideoModel::Veo31Fast:
    case VideoModel::Veo3:
    case VideoModel::Veo3Fast: return VideoFamily::Veo;
    case VideoModel::PixverseV6: return VideoFamily::Pixverse;
    case VideoModel::RunwayGen45: return VideoFamily::Runway;
    case VideoModel::ViduQ3Pro:
    case VideoModel::ViduQ3Turbo: return VideoFamily::Vidu;
    case VideoModel::Hailuo23:
    case VideoModel::Hailuo23Fast: return VideoFamily::Hailuo;
    }
    return VideoFamily::Veo;
}

void VeoBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    text_member(w, "duration", duration);
    text_member(w, "aspect_ratio", aspect_ratio);
    text_member(w, "resolution", resolution);
    flag_member(w, "generate_audio", true);
    optional_text_member(w, "image_input", image_input);
    w.end_object();
}

void PixverseBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    number_member(w, "duration", duration);
    text_member(w, "aspect_ratio", aspect_ratio);
    text_member(w, "quality", "1080p");
    flag_member(w, "generate_audio", true);
    optional_text_member(w, "image_input", image_input);
    w.end_object();
}

void RunwayBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    text_member(w, "ratio", ratio);
    number_member(w, "duration", duration);
    optional_text_member(w, "image_input", image_input);
    w.end_object();
}

void ViduBody::write_json(Writer& w) const {
    w.begin_object();
    text_member(w, "prompt", prompt);
    number_member(w, "duration", duration);
    text_member(w, "resolution", "1080p");
    flag_member(w, "audio", true);
    // The ratio and the start image exclude each other in this body: with an image the ratio is
    // left out, even if the caller asked for one.
    if (!start_image) text_member(w, "aspect_ratio", aspect_ratio);
    optional_text_member(w, "start_image", start_image);
    w.end_object();
}

void HailuoBody::write_json(Writer& w) const {
    w.begin_object();
    // Written without a presence test because video_request_body refuses to build this body when
    // there is no image.
    text_member(w, "first_frame_image", first_frame_image);
    text_member(w, "prompt", prompt);
    number_member(w, "duration", duration);
    text_member(w, "resolution", "1080P");
    flag_member(w, "prompt_optimizer", true);
    flag_member(w, "fast_pretreatment", false);
    w.end_object();
}

void VideoRequestBody::write_json(Writer& w) const {
    // The active alternative writes itself, so a new family needs a body type with its own
    // write_json before this compiles.
    std::visit([&w](const auto& body) { body.write_json(w); }, family);
}

ve_core::expected<VideoRequestBody, std::string> video_request_body(VideoModel model, std::string prompt,
                                                                    std::optional<std::string> image,
                                                                    std::uint32_t duration,
                                                                    std::optional<AspectRatio> aspect) {
    // A missing ratio becomes 16:9 here, once for all families. Hailuo is the exception in use, as
    // its body has no ratio member.
    const AspectRatio ratio = aspect.value_or(AspectRatio::Ratio16x9);
    // The dereference relies on ratio holding a real value, which the default on the line above
    // supplies.
    const std::string_view ratio_text = *aspect_ratio_text(ratio);
    switch (video_family(model)) {
    case VideoFamily::Veo:
        // Length and resolution are both chosen from the requested seconds: 5 gives "4s" at
        // "1080p", and 8 gives "8s" at "720p".
        return VideoRequestBody{VeoBody{std::move(prompt), veo_duration(duration), ratio_text,
                                        duration <= 6 ? "1080p" : "720p", std::move(image)}};
    case VideoFamily::Pixverse:
        // Out-of-range durations are pulled to the nearest bound without an error. A request for
        // 20 seconds becomes 15 here, 10 for Runway and 16 for Vidu, and 0 becomes 1, 2 and 1. The
        // template argument is spelled out because the int bounds would otherwise clash with the
        // unsigned duration.
        return VideoRequestBody{
            PixverseBody{std::move(prompt), std::clamp<std::uint32_t>(duration, 1, 15), ratio_text, std::move(image)}};
    case VideoFamily::Runway:
        return VideoRequestBody{RunwayBody{std::move(prompt), runway_ratio(ratio),
                                           std::clamp<std::uint32_t>(duration, 2, 10), std::move(image)}};
    case VideoFamily::Vidu:
        return VideoRequestBody{
            ViduBody{std::move(prompt), std::clamp<std::uint32_t>(duration, 1, 16), ratio_text, std::move(image)}};
    case VideoFamily::Hailuo:
        // Must come before the dereference below. The other families accept a missing image and
        // simply leave the member out.
        if (!image) return ve_core::unexpected(std::string(hailuo_needs_image));
        // Two lengths are sent: up to 7 seconds becomes 6, and 8 or more becomes 10.
        return VideoRequestBody{HailuoBody{std::move(*image), std::move(prompt), duration > 7 ? 10u : 6u}};
    }
    return ve_core::unexpected(std::string(hailuo_needs_image));
}

std::string_view no_video_text(VideoFamily family) noexcept {
    switch (family) {
    case VideoFamily::Veo: return "Veo: no video URL in response";
    case VideoFamily::Pixverse: return "Pixverse: no video URL in response";
    case VideoFamily::Runway: return "Runway: no video URL in response";
    case VideoFamily::Vidu: return "Vidu: no video URL in response";
    case VideoFamily::Hailuo: return "Hailuo: no video URL in response";
    }
    return "Veo: no video URL in response";
}

asio::awaitable<ve_core::expected<GeneratedMedia, std::string>> generate_video(
    const WorkersAiConfig& config, VideoModel model, std::string prompt, std::optional<std::string> image,
    std::uint32_t duration, std::optional<AspectRatio> aspect) {
    auto body = video_request_body(model, std::move(prompt), std::move(image), duration, aspect);
    // Stops before any network traffic when the body could not be built.
    if (!body.has_value()) co_return ve_core::unexpected(std::move(body.error()));
    const std::string model_id(video_model_id(model));
    auto reply = co_await run<VideoResponse>(config, model_id, std::move(*body));
    if (!reply.has_value()) co_return ve_core::unexpected(std::move(reply.error()));
    // Reached after a successful call whose reply holds no video, so the message names the family
    // and not a transport problem.
    if (!reply->video) co_return ve_core::unexpected(std::string(no_video_text(video_family(model))));
    co_return GeneratedMedia{std::move(*reply->video), model_id};
}

}  // namespace ve_brain::providers::cloudflare_ai
