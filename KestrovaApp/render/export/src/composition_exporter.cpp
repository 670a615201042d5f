/*
 * Turns a built composition into a movie file, one output frame at a time, on the calling thread.
 * run() opens the writer, then for each frame index works out the timeline time, takes a picture
 * from FrameSource, writes it, and writes the sound up to that frame's end, so picture and sound
 * advance together. FrameSource either hands over the decoder's own picture or has the compositor
 * draw one. The pointer it returns borrows memory, so it must be written before the next frame is
 * asked for. The export succeeds only once the writer's finish() has succeeded.
 */
#include "render/export/composition_exporter.hpp"

#include "render/export/export_audio_mix.hpp"
#include "render/export/source_pass_through.hpp"

#include "mediakit/video_file_writer.hpp"
#include "render/composition/comp_instruction.hpp"
#include "render/composition/composition.hpp"
#include "render/composition/look.hpp"
#include "render/composition/video_composition.hpp"
#include "render/derived/still_source.hpp"
#include "render/frames/transition_compositor.hpp"
#include "render/player/layer_reader.hpp"
#include "render/timecode.hpp"
#include "ve_core/log.hpp"

extern "C" {
#include <libavutil/frame.h>
}

#include <QImage>
#include <QPainter>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

namespace kestrova::render {

// The switch has no default case; the return after it answers for a value outside the enum.
std::string_view display_text(ExportErrorKind kind) {
    switch (kind) {
    case ExportErrorKind::WriterStart: return "The movie file could not be started.";
    case ExportErrorKind::Writer: return "The movie file could not be written.";
    case ExportErrorKind::SourceUnreadable: return "A clip's file could not be read.";
    case ExportErrorKind::Cancelled: return "The export was stopped.";
    }
    return "The movie file could not be written.";
}

namespace {

spdlog::logger& exportLog() { return ve_core::log::logger("kestrova::render::export"); }

std::string fileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Builds the error and logs it in one go, so callers pass it on without logging again. `seconds`
// is a place on the timeline, not a position inside the file.
ExportError unreadable(const std::string& path, double seconds) {
    ExportError e{ExportErrorKind::SourceUnreadable,
                  fmt::format("Couldn\u2019t read \u201c{}\u201d at {}", fileName(path), timecode(seconds))};
    exportLog().error("[export] writer failed: {}", e.message);
    return e;
}

// A picture more than this behind the time asked for means the file ended early.
constexpr double truncatedAfterSeconds = 0.5;

// Draws one output frame: the composition at the canvas size (or smaller when the
// output is smaller), fitted and centred in the output, black beside it.
class FrameSource {
public:
    // Works out the geometry once, since it is the same for the whole export. Without a look, or
    // without its video part, an empty composition stands in, and a canvas without a size takes
    // the output's size.
    FrameSource(const ExportJob& job) : job_(job) {
        static const auto fallback = std::make_shared<const VideoComposition>();
        video_ = job.built && job.built->look && job.built->look->video ? job.built->look->video : fallback;
        canvasW_ = video_->renderWidth > 0 ? video_->renderWidth : job.plan.width;
        canvasH_ = video_->renderHeight > 0 ? video_->renderHeight : job.plan.height;
        // The smaller ratio wins, so the whole canvas stays visible. A 1920x1080 canvas in a
        // 1080x1920 output gives min(0.5625, 1.78) = 0.5625, a fitted picture of 1080x608 and
        // black above and below.
        const double fit = std::min(static_cast<double>(job.plan.width) / canvasW_,
                                    static_cast<double>(job.plan.height) / canvasH_);
        // Never above 1: a 1280x720 canvas for a 3840x2160 output has fit 3 but is composed at
        // scale 1, and the painter in frameAt() enlarges the result.
        scale_ = std::min(1.0, fit);
        // Rounding could give 0 or one pixel too many for extreme shapes; the clamp keeps the size
        // between 1 and the output's.
        fitW_ = std::clamp<int>(static_cast<int>(std::lround(canvasW_ * fit)), 1, job.plan.width);
        fitH_ = std::clamp<int>(static_cast<int>(std::lround(canvasH_ * fit)), 1, job.plan.height);
        // True when the composed picture already has exactly the output's size, so it can be
        // written without a second drawing step. The Canvas sizes are compared too, because the
        // capped scale can leave the composed picture smaller than the fitted one.
        direct_ = fitW_ == job.plan.width && fitH_ == job.plan.height &&
                  Canvas{canvasW_, canvasH_, scale_}.outputWidth() == job.plan.width &&
                  Canvas{canvasW_, canvasH_, scale_}.outputHeight() == job.plan.height;
        if (!direct_) {
            output_ = QImage(job.plan.width, job.plan.height, QImage::Format_ARGB32_Premultiplied);
            // The black is filled in once. Later frames are painted over the same centred
            // rectangle, so the bars around it stay black.
            output_.fill(Qt::black);
        }
    }

    // The frame at composition time t, valid until the next call.
    ve_core::expected<const AVFrame*, ExportError> frameAt(double t) {
        static const auto noClips = std::make_shared<const CompInstruction>();
        const CompInstruction* instruction = video_->instructionAt(t);
        // Shares ownership of the whole composition while pointing at one instruction inside it,
        // so nothing is copied. A time without an instruction gets the empty one and is still
        // drawn.
        std::shared_ptr<const CompInstruction> held =
            instruction != nullptr ? std::shared_ptr<const CompInstruction>(video_, instruction) : noClips;
        // One clip showing untouched and filling a canvas that fills the output: the
        // decoder's picture goes to the encoder as it is (scaled by the writer when the
        // sizes differ).
        std::optional<std::pair<TrackId, SourceFrame>> fetched;
        if (fitW_ == job_.plan.width && fitH_ == job_.plan.height && held->clips.size() == 1 &&
            held->clips.front().trackID != 0) {
            const TrackId id = held->clips.front().trackID;
            // The picture has to be fetched before it can be judged, because passesSourceThrough()
            // looks at the frame itself.
            auto frame = sourceFor(id, t);
            if (!frame.has_value()) return ve_core::unexpected(frame.error());
            if (passesSourceThrough(*video_, *held, t, *frame, Canvas{canvasW_, canvasH_, scale_})) {
                ++passedThrough_;
                return frame->frame;
            }
            // Not eligible after all: the picture is kept for the callback below, so the reader is
            // not asked twice for the same time.
            fetched.emplace(id, *frame);
        }
        CompositorRequest request;
        request.composition = video_;
        request.instruction = held;
        request.compositionTime = t;
        request.scale = scale_;
        // The callback can only answer with a SourceFrame, so an error is parked here. After the
        // first one the remaining layers get empty frames, and the check after render() comes
        // before the drawn result is looked at.
        std::optional<ExportError> failure;
        request.sourceFrame = [&](TrackId id) -> SourceFrame {
            if (failure) return {};
            if (fetched && fetched->first == id) return fetched->second;
            auto frame = sourceFor(id, t);
            if (!frame.has_value()) {
                failure = frame.error();
                return {};
            }
            return *frame;
        };
        auto drawn = compositor_.render(request);
        if (failure) return ve_core::unexpected(*failure);
        if (!drawn.has_value()) {
            return ve_core::unexpected(ExportError{ExportErrorKind::Writer, "A frame could not be drawn."});
        }
        // Keeps the drawn picture alive after this call returns, because the AVFrame only points
        // at its pixels. Replacing it here is what ends the validity of the previous frame.
        frame_.emplace(std::move(*drawn));
        const VideoFrame& v = frame_->frame();
        if (direct_) return wrap(v.data, v.width, v.height, v.stride);
        {
            QPainter painter(&output_);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Centres the fitted picture: 608 rows in an output of 1920 start at y = (1920 - 608)
            // / 2 = 656.
            const int x = (job_.plan.width - fitW_) / 2;
            const int y = (job_.plan.height - fitH_) / 2;
            painter.drawImage(QRect(x, y, fitW_, fitH_), v.image());
        }
        return wrap(output_.bits(), output_.width(), output_.height(), static_cast<int>(output_.bytesPerLine()));
    }

    // Frames that went to the encoder as decoded.
    std::int64_t passedThrough() const { return passedThrough_; }

private:
    // Describes existing pixels to the encoder without copying them. One AVFrame is allocated on
    // first use and refilled for later frames.
    const AVFrame* wrap(std::uint8_t* data, int w, int h, int stride) {
        if (!avFrame_) avFrame_.reset(av_frame_alloc());
        AVFrame* f = avFrame_.get();
        // Frames are opaque (the background is), so premultiplied equals straight.
        f->format = AV_PIX_FMT_BGRA;
        f->width = w;
        f->height = h;
        f->data[0] = data;
        f->linesize[0] = stride;
        return f;
    }

    // Finds what a track shows at composition time t. A missing track, a gap or an empty segment
    // gives an empty SourceFrame and is no error; only a file or still that cannot deliver its
    // picture is one.
    ve_core::expected<SourceFrame, ExportError> sourceFor(TrackId id, double t) {
        const Composition& composition = *job_.built->composition;
        const Track* track = composition.track(id);
        if (track == nullptr) return SourceFrame{};
        // The segment search and the source time below use this same shifted instant, so the
        // picture belongs to the segment that was found.
        const MediaTime at = MediaTime::fromSeconds(t + VideoComposition::lookupLead, 600000);
        const Segment* segment = track->segmentAt(at);
        if (segment == nullptr || segment->isEmpty()) return SourceFrame{};
        if (segment->source->kind == SourceKind::still) {
            // Stills are kept by path, so an image shown for many frames, or by several clips, is
            // loaded once per export.
            auto& still = stills_[segment->source->path];
            if (!still) still = StillSource(*segment->source).picture();
            if (!still) return ve_core::unexpected(unreadable(segment->source->path, t));
            return still->sourceFrame();
        }
        const std::string& path = segment->source->path;
        const double sourceSeconds = segment->sourceTimeAt(at).seconds();
        LayerReader& reader = readers_[id];
        auto frame = reader.frameAt(path, sourceSeconds);
        // Besides a plain read error, this catches a reader stuck on an old picture. Asked for
        // 10.0 s, a held picture at 9.7 s is accepted, but one at 9.4 s is below 9.5 and fails the
        // export.
        if (!frame.has_value() || *frame == nullptr || reader.heldSeconds() < sourceSeconds - truncatedAfterSeconds) {
            return ve_core::unexpected(unreadable(path, t));
        }
        return SourceFrame{*frame, {}};
    }

    // The frame comes from av_frame_alloc(), so it has to go back through av_frame_free() and not
    // through delete.
    struct AvFrameFreer {
        void operator()(AVFrame* f) const {
            // The planes belong to the drawn picture, not to the frame.
            f->data[0] = nullptr;
            av_frame_free(&f);
        }
    };

    // Held by reference: the job must outlive this object, as it does in run().
    const ExportJob& job_;
    std::shared_ptr<const VideoComposition> video_;
    int canvasW_ = 0;
    int canvasH_ = 0;
    double scale_ = 1;
    int fitW_ = 0;
    int fitH_ = 0;
    bool direct_ = true;
    std::int64_t passedThrough_ = 0;
    // Allocated only when `direct_` is false; otherwise it stays a null image.
    QImage output_;
    TransitionCompositor compositor_{2};
    std::optional<PooledFrame> frame_;
    std::unique_ptr<AVFrame, AvFrameFreer> avFrame_;
    // One reader per track, so two tracks showing in the same frame each keep their own reading
    // position.
    std::map<TrackId, LayerReader> readers_;
    std::map<std::string, std::shared_ptr<const StillPicture>> stills_;
};

}  // namespace

// Counts a last frame that is only partly covered: 2.01 s at 30 fps is 60.3 and gives 61 frames.
// The 1e-9 stops floating-point noise from adding one, so 60.0000000001 still gives 60. A zero,
// negative or non-finite duration gives 0.
std::int64_t CompositionExporter::frameCount(const ExportJob& job) {
    const double d = job.durationSeconds;
    if (!std::isfinite(d) || d <= 0) return 0;
    return static_cast<std::int64_t>(std::ceil(d * job.plan.rate.value() - 1e-9));
}

// Rounds to the nearest sample, so the sound follows the exact duration and can end before the
// last picture frame does.
std::int64_t CompositionExporter::sampleCount(const ExportJob& job) {
    const double d = job.durationSeconds;
    if (!std::isfinite(d) || d <= 0) return 0;
    return std::llround(d * sampleRate);
}

// Runs to the end on the caller's thread. The hooks are called on that thread too, so a caller
// with a user interface has to hand their values over itself.
ve_core::expected<void, ExportError> CompositionExporter::run(const ExportJob& job,
                                                              std::shared_ptr<const std::atomic<bool>> cancel,
                                                              const ExportHooks& hooks) {
    // A null flag means the export cannot be stopped. Relaxed order is enough because no other
    // data is published through the flag.
    const auto stopped = [&] { return cancel && cancel->load(std::memory_order_relaxed); };
    const auto cancelled = [] { return ve_core::unexpected(ExportError{ExportErrorKind::Cancelled, {}}); };
    if (!job.built || !job.built->composition) {
        return ve_core::unexpected(ExportError{ExportErrorKind::WriterStart, "Nothing to export."});
    }
    const std::int64_t frames = frameCount(job);
    const std::int64_t samples = sampleCount(job);
    if (frames <= 0) return ve_core::unexpected(ExportError{ExportErrorKind::WriterStart, "Nothing to export."});

    // Made before the writer, because whether there is sound decides if the file gets an audio
    // track.
    ExportAudioMix audio(job.built, sampleRate);
    mediakit::VideoWriterSettings settings = writerSettings(job.plan, job.path);
    settings.threads = job.encoderThreads;
    // With `alwaysSound` and no audio tracks the mix delivers zeros, so the file carries a silent
    // track.
    const bool withSound = audio.hasAudio() || job.alwaysSound;
    if (withSound) settings.audio = mediakit::AudioTrackSettings{sampleRate, audioBitRate};
    auto created = mediakit::VideoFileWriter::create(settings, cancel);
    if (!created.has_value()) {
        // A start that fails after a stop was asked for is reported as cancelled, so the user sees
        // no error for their own action.
        if (created.error().kind == mediakit::MediaErrorKind::Cancelled || stopped()) return cancelled();
        std::string reason = created.error().message();
        exportLog().error("[export] writer start failed: {}", reason);
        return ve_core::unexpected(ExportError{ExportErrorKind::WriterStart, reason});
    }
    mediakit::VideoFileWriter writer = std::move(*created);
    FrameSource source(job);
    std::vector<float> left;
    std::vector<float> right;
    std::int64_t samplesDone = 0;
    const auto writerFailed = [&](std::string reason) {
        exportLog().error("[export] writer failed: {}", reason);
        return ve_core::unexpected(ExportError{ExportErrorKind::Writer, std::move(reason)});
    };
    // Writes sound up to an absolute sample position, not a number of samples, so rounding does
    // not add up over the frames. If 20000 samples are due, they go out as 16384 and then 3616.
    // Without an audio track it does nothing.
    const auto writeAudioUntil = [&](std::int64_t end) -> ve_core::expected<void, ExportError> {
        if (!withSound) return {};
        constexpr std::int64_t chunk = 1 << 14;
        while (samplesDone < end) {
            const auto n = static_cast<std::size_t>(std::min(chunk, end - samplesDone));
            auto mixed = audio.next(n, left, right);
            if (!mixed.has_value()) {
                return ve_core::unexpected(unreadable(mixed.error().path, mixed.error().seconds));
            }
            auto written = writer.write_audio(left.data(), right.data(), n);
            if (!written.has_value()) {
                if (written.error().kind == mediakit::MediaErrorKind::Cancelled) return cancelled();
                return writerFailed(written.error().message());
            }
            samplesDone += static_cast<std::int64_t>(n);
        }
        return {};
    };

    using Clock = std::chrono::steady_clock;
    // Set one second back so that the first frame reports progress at once.
    auto lastProgress = Clock::now() - std::chrono::seconds(1);
    const mediakit::FrameRate rate = job.plan.rate;
    for (std::int64_t i = 0; i < frames; ++i) {
        if (stopped()) return cancelled();
        // Computed from the index and not by adding up frame lengths, which would drift. At
        // 30000/1001, frame 300 is at 300 * 1001 / 30000 = 10.01 s.
        const double t = static_cast<double>(i) * rate.den / rate.num;
        auto frame = source.frameAt(t);
        if (!frame.has_value()) {
            // A drawing failure has not been logged yet, so it goes through writerFailed(). An
            // unreadable source was logged by unreadable() and is passed on as it is.
            if (frame.error().kind == ExportErrorKind::Writer) return writerFailed(frame.error().text());
            return ve_core::unexpected(frame.error());
        }
        // The hook can end the export by returning false, which is then reported like a writer
        // failure.
        if (hooks.beforeFrame && !hooks.beforeFrame(i)) return writerFailed("The encoder refused a frame.");
        auto written = writer.write(**frame);
        if (!written.has_value()) {
            if (written.error().kind == mediakit::MediaErrorKind::Cancelled) return cancelled();
            return writerFailed(written.error().message());
        }
        // The last frame may reach past the end: for 2.01 s at 30 fps, frame 60 would end at 2.033
        // s, and the sound is held to 2.01 s.
        const double frameEnd = std::min(static_cast<double>(i + 1) * rate.den / rate.num, job.durationSeconds);
        auto sound = writeAudioUntil(std::min<std::int64_t>(samples, std::llround(frameEnd * sampleRate)));
        if (!sound.has_value()) return sound;
        const auto now = Clock::now();
        if (hooks.progress && now - lastProgress >= std::chrono::milliseconds(100)) {
            lastProgress = now;
            // Stays at 0.99 or below, because finishing the file is still ahead.
            hooks.progress(std::clamp(t / job.durationSeconds, 0.0, 0.99));
        }
    }
    // Usually nothing is left here. It covers a last frame that ends a hair before the duration
    // because of the 1e-9 in frameCount().
    auto sound = writeAudioUntil(samples);
    if (!sound.has_value()) return sound;
    // A stop that came after the last frame still counts, so the file is not finished.
    if (stopped()) return cancelled();
    exportLog().debug("[export] {} of {} frames went to the encoder as decoded", source.passedThrough(), frames);
    if (hooks.framesAsDecoded) hooks.framesAsDecoded(source.passedThrough());
    auto finished = writer.finish();
    if (!finished.has_value()) {
        if (finished.error().kind == mediakit::MediaErrorKind::Cancelled) return cancelled();
        return writerFailed(finished.error().message());
    }
    return {};
}

}  // namespace kestrova::render
