// Arbitrary bytes read as a finished video operation, and the video looked up
// in its payload: every outcome is a video, an address, both, neither, or a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ve_brain/providers/veo/long_running_response.hpp"
#include "ve_brain/providers/veo/video_extraction.hpp"
#include "ve_core/invariant.hpp"
#include "ve_core/json/value.hpp"
#include "ve_core/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        ve_core::log::set_levels("off");
        return true;
    }();
    (void)quiet;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace veo = ve_brain::providers::veo;
    if (auto reply = veo::LongRunningResponse::from_json_text(text); reply.has_value()) {
        auto video = veo::extract_video(reply->response);
        if (!video.has_value() && video.error().empty()) ve_core::invariant_failed("extraction failure without text");
    }
    if (auto value = ve_core::json::parse_value(text); value.has_value()) {
        auto video = veo::extract_video(std::move(*value));
        if (!video.has_value() && video.error().empty()) ve_core::invariant_failed("extraction failure without text");
    }
    return 0;
}
