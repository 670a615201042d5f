/*
 * Writes a range of a source video to a new file with its frames in reverse order, and builds the
 * text key that identifies such a range. The reader hands frames one by one to a callback, which
 * makes the writer on the first frame and feeds it from then on; the writer is finished once the
 * read has ended. Reader and writer errors go through one helper that tells a cancelled render
 * from a source failure.
 */
#include "render/derived/reverse_render.hpp"

#include "mediakit/reverse_reader.hpp"
#include "mediakit/video_file_writer.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

namespace kestrova::render {

std::string reverseKey(const QUuid& mediaId, double sourceIn, double consumed) {
    const std::string id = mediaId.toString(QUuid::WithoutBraces).toUpper().toStdString();
    // Times are rounded to thousandths, so ranges that agree to the millisecond share one copy:
    // 1.5 and 4 give "ID|1.500|4.000", and so does 1.5001 with 4.
    return fmt::format("{}|{:.3f}|{:.3f}", id, sourceIn, consumed);
}

std::string reverseKey(const editor_model::TimelineClipFields& clip) {
    // The key holds source seconds, not timeline seconds: a clip lasting 2 s at speed 2 consumes 4
    // s, the same range as 4 s at speed 1.
    return reverseKey(clip.mediaId, clip.sourceIn, clip.duration * clip.speed);
}

std::string_view ReverseRenderError::text() const {
    switch (kind) {
    case ReverseRenderErrorKind::Source: return media.text();
    case ReverseRenderErrorKind::NoFolder: return "no folder to render into";
    case ReverseRenderErrorKind::Cancelled: return "cancelled";
    }
    return media.text();
}

ve_core::expected<std::optional<std::string>, ReverseRenderError> renderReversedFile(
    const std::string& sourcePath, double sourceIn, double consumed, const std::string& target,
    const ReverseRenderOptions& options) {
    using mediakit::MediaError;
    using mediakit::MediaErrorKind;
    auto fail = [](MediaError e) {
        ReverseRenderError error;
        error.kind = e.kind == MediaErrorKind::Cancelled ? ReverseRenderErrorKind::Cancelled
                                                         : ReverseRenderErrorKind::Source;
        error.media = e;
        return ve_core::unexpected(error);
    };
    // NaN or infinity would spoil the range arithmetic below, so it is refused before the source
    // is opened.
    if (!std::isfinite(sourceIn) || !std::isfinite(consumed)) return fail(MediaError{MediaErrorKind::CannotDecode});
    auto reader = mediakit::ReverseReader::open(sourcePath);
    if (!reader.has_value()) return fail(reader.error());
    const double length = mediakit::reverse_range_length(reader->source_duration(), sourceIn, consumed);

    mediakit::VideoWriterSettings settings;
    settings.path = target;
    settings.container = mediakit::VideoContainer::QuickTime;
    settings.width = reader->width();
    settings.height = reader->height();
    settings.rate = reader->rate();
    settings.crf = reversedCrf;
    settings.preset = reversedPreset;
    settings.key_frame_seconds = 1.0;  // the player seeks in the copy
    settings.threads = options.encoderThreads;
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    // The writer is made with the first frame, so a range without frames writes nothing.
    std::optional<mediakit::VideoFileWriter> writer;
    auto handed = reader->read(
        sourceIn, length,
        [&](const AVFrame& frame) -> mediakit::MediaResult<void> {
            if (!writer) {
                auto made = mediakit::VideoFileWriter::create(settings, stop);
                if (!made.has_value()) return ve_core::unexpected(made.error());
                writer.emplace(std::move(*made));
            }
            return writer->write(frame);
        },
        options.budgetBytes, options.cancel);
    if (!handed.has_value()) return fail(handed.error());
    // A read that succeeds without a frame is not an error here: the empty result tells the caller
    // that no file was written.
    if (!writer) return std::optional<std::string>{};
    // The flag may be set after the last frame was handed over; checking it again reports such a
    // render as cancelled and skips finishing the file.
    if (options.cancel != nullptr && options.cancel->load()) return fail(MediaError{MediaErrorKind::Cancelled});
    auto finished = writer->finish();
    if (!finished.has_value()) return fail(finished.error());
    return std::optional<std::string>{target};
}

}  // namespace kestrova::render
