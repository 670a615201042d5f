#pragma once
// What an export writes, decided from the sheet's choices and the project's canvas
// before any file is made: container, size, frame rate and encoder settings.
#include "render/export/export_options.hpp"

#include "mediakit/video_file_writer.hpp"
#include "ve_core/expected.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::render {

// The model's canvas and rate as export reads them.
struct ProjectFormat {
    std::int64_t width = 1920;
    std::int64_t height = 1080;
    double frameRate = 30;
};

enum class ExportPlanErrorKind {
    UnsupportedSize,  // a side below 16 or above 8192 pixels
    UnsupportedRate,  // the project's rate is not a positive finite number
};

std::string_view display_text(ExportPlanErrorKind kind);

struct ExportPlanError {
    ExportPlanErrorKind kind = ExportPlanErrorKind::UnsupportedSize;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // "Unsupported output size <w>×<h>" or the kind's text.
    std::string text() const;
};

struct ExportPlan {
    static constexpr int minSide = 16;
    static constexpr int maxSide = 8192;

    mediakit::VideoContainer container = mediakit::VideoContainer::Mpeg4;
    std::string extension;        // "mp4" or "mov"
    std::string nameFilter;       // the save dialog's one filter
    int width = 1920;
    int height = 1080;
    mediakit::FrameRate rate;
    mediakit::VideoCodec codec = mediakit::VideoCodec::H264;
    // Constant quality when no bit rate is set; ignored by the ProRes codecs.
    int crf = 18;
    std::optional<std::int64_t> bitRate;  // bits per second, with max rate b and buffer 2b
    std::optional<int> h264Level;         // in tenths (32 is 3.2); none lets the encoder choose
};

// The rate "Project" exports at: the exact NTSC fraction within 0.01 of it, an
// integer within 0.001, else the nearest fraction with a denominator up to 1001.
std::optional<mediakit::FrameRate> exportFrameRate(double projectRate);

ve_core::expected<ExportPlan, ExportPlanError> planExport(const ExportOptions& options,
                                                          const ProjectFormat& project);

// The writer's settings for `plan` written to `path`.
mediakit::VideoWriterSettings writerSettings(const ExportPlan& plan, const std::string& path);

}  // namespace kestrova::render
