/*
 * Finds the finished video in an operation's response, which may have one of several JSON shapes,
 * and returns its bytes, a storage address or an error text. extract_video tries a top-level
 * bytesBase64Encoded, then videos, then predictions, and returns at the first one it can use. An
 * address is passed on without being fetched. Along the way the log gets keys and lengths instead
 * of the media text; only an unknown shape is logged as an excerpt.
 */
#include "ve_brain/providers/veo/video_extraction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "ve_brain/providers/fallbacks.hpp"
#include "ve_brain/providers/log_excerpt.hpp"
#include "ve_core/json/writer.hpp"
#include "ve_core/log.hpp"

namespace ve_brain::providers::veo {
namespace {

namespace json = ve_core::json;

spdlog::logger& log() { return ve_core::log::logger("ve_brain::providers::veo"); }

// The member as a string, or nullptr (also when `v` is not an object).
const json::String* string_member(const json::Value& v, std::string_view key) {
    const json::Value* m = v.find(key);
    return m != nullptr && m->is_string() ? &m->as_string() : nullptr;
}

// "[a, b]" for an object, "[]" for anything else; written only when the
// record is, straight into its buffer.
struct KeyList {
    // Held by reference, so a KeyList must not outlive the value it lists. Here each one is a
    // temporary inside a logging call.
    const json::Value& value;
};

}  // namespace
}  // namespace ve_brain::providers::veo

// A formatter specialization cannot be declared inside this project's namespace, which is why that
// is closed above and reopened below. The base class supplies parse, so only format is written
// here.
template <>
struct fmt::formatter<ve_brain::providers::veo::KeyList> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const ve_brain::providers::veo::KeyList& keys, Context& ctx) const {
        auto out = ctx.out();
        *out++ = '[';
        if (keys.value.is_object()) {
            bool first = true;
            for (const auto& entry : keys.value.as_object()) {
                // The separator goes before each key but the first, so the list never ends in a
                // comma.
                if (!first) out = fmt::format_to(out, ", ");
                out = fmt::format_to(out, "{}", entry.first);
                first = false;
            }
        }
        *out++ = ']';
        return out;
    }
};

namespace ve_brain::providers::veo {
namespace {

KeyList key_list(const json::Value& v) { return KeyList{v}; }

// Leaves the address empty; the predictions branch of extract_video sets it separately. log_size
// affects the log line only.
ve_core::expected<VeoVideo, std::string> decoded(std::string_view base64, bool log_size) {
    auto bytes = fallback::decode_video(base64);
    if (!bytes.has_value()) return ve_core::unexpected(std::move(bytes.error()));
    if (log_size) log().info("[Veo] Decoded video: {} bytes", bytes->size());
    return VeoVideo{std::move(*bytes), std::nullopt};
}

}  // namespace

ve_core::expected<VeoVideo, std::string> extract_video(const std::optional<json::Value>& response) {
    if (!response) return ve_core::unexpected(std::string(no_video_data));
    const json::Value& r = *response;
    log().info("[Veo] Response keys: {}", key_list(r));

    // A member that is present but not a string counts as absent, and the search goes on with the
    // next shape.
    if (const json::String* data = string_member(r, "bytesBase64Encoded")) {
        log().info("[Veo] Found bytesBase64Encoded, length: {}", data->size());
        return decoded(*data, true);
    }

    if (const json::Value* videos = r.find("videos")) {
        log().info("[Veo] Videos value is_array={} is_object={} is_string={}", videos->is_array(),
                   videos->is_object(), videos->is_string());
        if (videos->is_array()) {
            const json::Array& list = videos->as_array();
            log().info("[Veo] Videos array length: {}", list.size());
            // An empty array is logged but does not end the search; predictions may still hold the
            // video.
            if (list.empty()) {
                log().error("[Veo] Videos array is empty");
            } else {
                // Only the first entry is looked at, and later videos are ignored.
                const json::Value& first = list.front();
                log().info("[Veo] First video is_object={} keys: {}", first.is_object(), key_list(first));
                // Bytes win over an address in the same entry. If they do not decode, that error
                // is returned and gcsUri is not tried.
                if (const json::String* data = string_member(first, "bytesBase64Encoded")) {
                    log().info("[Veo] Found bytesBase64Encoded in video object, length: {}", data->size());
                    return decoded(*data, true);
                }
                if (const json::String* uri = string_member(first, "gcsUri")) {
                    log().info("[Veo] Video generated at: {}", *uri);
                    return VeoVideo{std::nullopt, uri->str()};
                }
                log().error("[Veo] Video object has no bytesBase64Encoded or gcsUri");
            }
        } else {
            log().error("[Veo] Videos is not an array, trying as direct object");
            // string_member yields nullptr for a non-object, so a string or number under videos
            // falls through to predictions.
            if (const json::String* data = string_member(*videos, "bytesBase64Encoded")) {
                log().info("[Veo] Found bytesBase64Encoded directly in videos object");
                return decoded(*data, false);
            }
        }
    }

    if (const json::Value* predictions = r.find("predictions");
        predictions != nullptr && predictions->is_array() && !predictions->as_array().empty()) {
        const json::Value& first = predictions->as_array().front();
        // This branch always returns. An entry with neither member gives a VeoVideo with both
        // fields empty, which video_result reports as missing video data.
        VeoVideo out;
        if (const json::String* data = string_member(first, "bytesBase64Encoded")) {
            auto video = decoded(*data, false);
            if (!video.has_value()) return video;
            out.video = std::move(video->video);
        }
        // Unlike the videos branch, this one can return bytes and address together.
        if (const json::String* uri = string_member(first, "gcsUri")) out.gcs_uri = *uri;
        return out;
    }

    log().error("[Veo] Unknown response format: {}", log_excerpt(json::write_compact(r)));
    return ve_core::unexpected(std::string(no_video_data));
}

}  // namespace ve_brain::providers::veo
