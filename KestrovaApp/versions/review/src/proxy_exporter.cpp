/*
 * Turns a built cut into a small H.264 MP4 that browser viewers can play. The project's format is
 * first reduced to an export plan with capped size and rate, then the composition exporter runs
 * that plan and its result is known when the call returns. A failure comes back as a non-empty
 * text, success as the file's path and duration.
 */
#include "versions/review/proxy_exporter.hpp"

#include "render/export/composition_exporter.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sys/stat.h>

namespace kestrova::versions {
namespace {

constexpr int maxWidth = 1280;
constexpr int maxHeight = 720;
constexpr double maxRate = 60;

int evenAtLeastTwo(double v) { return std::max(2, static_cast<int>(std::floor(v / 2)) * 2); }

}  // namespace

render::ExportPlan proxyPlan(const render::ProjectFormat& format) {
    render::ExportPlan plan;
    plan.container = mediakit::VideoContainer::Mpeg4;
    plan.extension = "mp4";
    plan.codec = mediakit::VideoCodec::H264;
    plan.crf = 23;
    plan.h264Level = 32;
    const double w = static_cast<double>(std::max<std::int64_t>(format.width, 2));
    const double h = static_cast<double>(std::max<std::int64_t>(format.height, 2));
    // The 1.0 keeps small projects from being enlarged. 1080x1920 gives min(1, 1.185, 0.375), so
    // 405x720, then 404x720 once both sides are even.
    const double scale = std::min({1.0, maxWidth / w, maxHeight / h});
    plan.width = evenAtLeastTwo(w * scale);
    plan.height = evenAtLeastTwo(h * scale);
    // NaN, infinity, zero and negative rates become 30; 120 becomes 60.
    const double rate = std::isfinite(format.frameRate) && format.frameRate > 0 ? std::min(format.frameRate, maxRate) : 30;
    plan.rate = render::exportFrameRate(rate).value_or(mediakit::FrameRate{30, 1});
    if (plan.rate.value() > maxRate) plan.rate = mediakit::FrameRate{60, 1};
    return plan;
}

ProxyResult exportProxy(const ProxyJob& job, std::shared_ptr<const std::atomic<bool>> cancel) {
    if (!job.cut.built) return std::string("export failed");
    std::error_code ignored;
    std::filesystem::remove(job.path, ignored);
    render::ExportJob exportJob;
    exportJob.built = job.cut.built;
    exportJob.plan = proxyPlan(job.cut.format);
    exportJob.durationSeconds = job.cut.duration;
    exportJob.path = job.path;
    // Viewers are told the file holds AAC sound; a silent cut gets a silent track.
    exportJob.alwaysSound = true;
    auto done = render::CompositionExporter::run(exportJob, std::move(cancel));
    if (!done.has_value()) return done.error().message.empty() ? std::string("export failed") : done.error().message;
    // The name carries the review token: the file is this user's alone.
    ::chmod(job.path.c_str(), S_IRUSR | S_IWUSR);
    return ProxyExported{job.path, job.cut.duration};
}

}  // namespace kestrova::versions
