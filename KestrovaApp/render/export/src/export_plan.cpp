/*
 * Turns export choices and the project's format into concrete encoder settings, or into an error
 * that says why it cannot. planExport settles the container, then the size, then the frame rate,
 * then the codec and its rate control, and returns at the first value it cannot use. A finished
 * plan goes to writerSettings, which adds the output path and the fixed writer settings.
 */
#include "render/export/export_plan.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace kestrova::render {

std::string_view display_text(ExportPlanErrorKind kind) {
    switch (kind) {
    case ExportPlanErrorKind::UnsupportedSize: return "Unsupported output size";
    case ExportPlanErrorKind::UnsupportedRate: return "Unsupported frame rate";
    }
    return "Unsupported output size";
}

std::string ExportPlanError::text() const {
    if (kind == ExportPlanErrorKind::UnsupportedSize) {
        return fmt::format("{} {}\u00d7{}", display_text(kind), width, height);
    }
    return std::string(display_text(kind));
}

// Finds an exact fraction for a rate held as a double. The NTSC rates come first with a wide
// tolerance, so a typed 23.98 becomes 24000/1001; 24 is 0.024 away from that and stays 24/1. What
// is neither NTSC nor whole goes to frame_rate_fraction.
std::optional<mediakit::FrameRate> exportFrameRate(double projectRate) {
    if (!std::isfinite(projectRate) || projectRate <= 0) return std::nullopt;
    static constexpr std::array<mediakit::FrameRate, 3> ntsc{
        mediakit::FrameRate{24000, 1001}, mediakit::FrameRate{30000, 1001}, mediakit::FrameRate{60000, 1001}};
    for (const auto& r : ntsc) {
        if (std::fabs(projectRate - r.value()) <= 0.01) return r;
    }
    const double whole = std::round(projectRate);
    // The lower bound keeps a tiny rate such as 0.0005, which rounds to 0, from becoming 0/1. The
    // upper bound keeps the cast within int.
    if (whole >= 1 && std::fabs(projectRate - whole) <= 0.001 && whole <= 1.0e6) {
        return mediakit::FrameRate{static_cast<int>(whole), 1};
    }
    return mediakit::frame_rate_fraction(projectRate);
}

namespace {

// Quality at automatic bit rate, as the encoder's constant rate factor.
int crfFor(ExpCodec codec, ExpQuality quality) {
    // A lower factor means better quality and a larger file. HEVC sits 2 above H.264 at each
    // quality because the two encoders' scales differ.
    const bool hevc = codec == ExpCodec::hevc;
    switch (quality) {
    case ExpQuality::medium: return hevc ? 25 : 23;
    case ExpQuality::low: return hevc ? 30 : 28;
    case ExpQuality::high: break;
    }
    return hevc ? 20 : 18;
}

std::optional<std::int64_t> bitRateOf(ExpBitrate b) {
    switch (b) {
    case ExpBitrate::m5: return 5'000'000;
    case ExpBitrate::m10: return 10'000'000;
    case ExpBitrate::m20: return 20'000'000;
    case ExpBitrate::m50: return 50'000'000;
    case ExpBitrate::automatic: break;
    }
    return std::nullopt;
}

}  // namespace

ve_core::expected<ExportPlan, ExportPlanError> planExport(const ExportOptions& options,
                                                          const ProjectFormat& project) {
    ExportPlan plan;
    // ProRes forces QuickTime even when the chosen format is MP4.
    const bool quickTime = options.format == ExpFormat::mov || isProRes(options.codec);
    plan.container = quickTime ? mediakit::VideoContainer::QuickTime : mediakit::VideoContainer::Mpeg4;
    plan.extension = quickTime ? "mov" : "mp4";
    plan.nameFilter = quickTime ? "QuickTime movie (*.mov)" : "MPEG-4 movie (*.mp4)";

    std::int64_t w = 1920;
    std::int64_t h = 1080;
    switch (options.res) {
    case ExpRes::source:
        w = project.width;
        h = project.height;
        break;
    case ExpRes::uhd: w = 3840; h = 2160; break;
    case ExpRes::p1080: break;
    case ExpRes::p720: w = 1280; h = 720; break;
    case ExpRes::p480: w = 854; h = 480; break;
    }
    // Encoders of 4:2:0 pictures need even sides.
    if (w > 0) w -= w % 2;
    if (h > 0) h -= h % 2;
    // Checked on the 64-bit sides before they are narrowed to int. The error carries the sides
    // after rounding down to even, so 1081 is reported as 1080.
    if (w < ExportPlan::minSide || h < ExportPlan::minSide || w > ExportPlan::maxSide || h > ExportPlan::maxSide) {
        return ve_core::unexpected(ExportPlanError{ExportPlanErrorKind::UnsupportedSize, w, h});
    }
    plan.width = static_cast<int>(w);
    plan.height = static_cast<int>(h);

    switch (options.fps) {
    case ExpFps::source: {
        auto rate = exportFrameRate(project.frameRate);
        if (!rate) return ve_core::unexpected(ExportPlanError{ExportPlanErrorKind::UnsupportedRate, w, h});
        plan.rate = *rate;
        break;
    }
    case ExpFps::f24: plan.rate = {24, 1}; break;
    case ExpFps::f30: plan.rate = {30, 1}; break;
    case ExpFps::f60: plan.rate = {60, 1}; break;
    }

    switch (options.codec) {
    case ExpCodec::h264: plan.codec = mediakit::VideoCodec::H264; break;
    case ExpCodec::hevc: plan.codec = mediakit::VideoCodec::Hevc; break;
    case ExpCodec::prores: plan.codec = mediakit::VideoCodec::ProRes422; break;
    case ExpCodec::prores4444: plan.codec = mediakit::VideoCodec::ProRes4444; break;
    }
    // ProRes leaves both fields as ExportPlan sets them. For the other codecs bitRate stays empty
    // at automatic, while crf is filled in whatever the bit rate.
    if (!isProRes(options.codec)) {
        plan.bitRate = bitRateOf(options.bitrate);
        plan.crf = crfFor(options.codec, options.quality);
    }
    return plan;
}

mediakit::VideoWriterSettings writerSettings(const ExportPlan& plan, const std::string& path) {
    mediakit::VideoWriterSettings s;
    s.path = path;
    s.container = plan.container;
    s.codec = plan.codec;
    s.width = plan.width;
    s.height = plan.height;
    s.rate = plan.rate;
    s.crf = plan.crf;
    s.bit_rate = plan.bitRate;
    s.preset = "medium";
    s.key_frame_seconds = 2.0;
    // Faststart puts the MP4 index ahead of the media data, so playback can begin before the whole
    // file has arrived.
    s.faststart = plan.container == mediakit::VideoContainer::Mpeg4;
    s.h264_level = plan.h264Level;
    return s;
}

}  // namespace kestrova::render
