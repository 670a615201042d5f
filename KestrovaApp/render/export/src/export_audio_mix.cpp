/*
 * Produces the export's stereo sound in consecutive blocks. The constructor picks the audio tracks
 * that have a file segment; next() then walks them sample by sample, maps timeline time to source
 * time, reads the samples through TrackAudio and mixes the tracks into one pair of buffers. The
 * position is kept between calls, so blocks come out in timeline order and there is no way back.
 * After a failure the caller is expected to give up the export.
 */
#include "render/export/export_audio_mix.hpp"

#include "mediakit/audio_pcm_reader.hpp"
#include "render/composition/audio_mix.hpp"
#include "render/composition/composition.hpp"
#include "render/composition/look.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kestrova::render {
namespace {

// One audio track read forward: the open file, the samples decoded and not yet used.
struct TrackAudio {
    const Track* track = nullptr;
    AudioMixInput input;
    // Index of the current segment. It only moves forward, which is enough because the times asked
    // for only rise.
    std::size_t segment = 0;
    std::string openPath;
    std::optional<mediakit::AudioPcmReader> reader;
    std::vector<float> buffer;
    std::int64_t bufferStart = 0;  // source sample index of buffer[0]
    bool ended = false;
    std::vector<float> block;

    // Back to the state before a file was opened. `segment` is left alone, since it belongs to the
    // timeline and not to the file.
    void close() {
        reader.reset();
        openPath.clear();
        buffer.clear();
        bufferStart = 0;
        ended = false;
    }

    // The source frame `index` of `path`, left and right by the mix's stereo rule; 0
    // after the file's end. False when the file cannot be opened or decoded.
    bool sample(const std::string& path, std::int64_t index, int rate, float& outL, float& outR) {
        // The reader cannot step back, so another file or an earlier index means opening again and
        // decoding from the file's start; the loop below then drops what lies before `index`.
        if (path != openPath || index < bufferStart) {
            close();
            auto opened = mediakit::AudioPcmReader::open(path, rate, mediakit::PcmLayout::Stereo);
            if (!opened.has_value()) return false;
            reader.emplace(std::move(*opened));
            openPath = path;
        }
        // `buffer` holds interleaved frames; `bufferStart` counts frames.
        while (index >= bufferStart + static_cast<std::int64_t>(buffer.size() / 2)) {
            // Past the end of the file is silence and no error, so a segment slightly longer than
            // its sound still exports.
            if (ended) {
                outL = 0;
                outR = 0;
                return true;
            }
            // Forward only: what lies before the frame asked for is never needed again.
            const auto used =
                std::clamp<std::int64_t>(index - bufferStart, 0, static_cast<std::int64_t>(buffer.size() / 2));
            // With 500 frames buffered from 1000 and index 1600, `used` is 500: the buffer
            // empties, `bufferStart` becomes 1500 and the next block is read.
            buffer.erase(buffer.begin(), buffer.begin() + used * 2);
            bufferStart += used;
            switch (reader->read(block)) {
            case mediakit::PcmStatus::Block: buffer.insert(buffer.end(), block.begin(), block.end()); break;
            case mediakit::PcmStatus::Finished: ended = true; break;
            case mediakit::PcmStatus::Failed: return false;
            }
        }
        // Two floats per frame: index 1010 with `bufferStart` 1000 gives 20 for left and 21 for
        // right.
        const auto at = static_cast<std::size_t>(index - bufferStart) * 2;
        outL = buffer[at];
        outR = buffer[at + 1];
        return true;
    }
};

}  // namespace

struct ExportAudioMix::Impl {
    std::shared_ptr<const BuiltComposition> built;
    int rate = 44100;
    std::vector<TrackAudio> tracks;
    std::int64_t position = 0;
    std::vector<float> trackL;  // one track's sound, before its level and pan
    std::vector<float> trackR;
};

ExportAudioMix::ExportAudioMix(std::shared_ptr<const BuiltComposition> built, int sampleRate)
    : impl_(std::make_unique<Impl>()) {
    impl_->built = std::move(built);
    impl_->rate = sampleRate > 0 ? sampleRate : 44100;
    if (!impl_->built || !impl_->built->composition) return;
    const AudioMix* mix = impl_->built->look ? impl_->built->look->audio.get() : nullptr;
    for (const Track& track : impl_->built->composition->tracks) {
        if (track.type != MediaType::audio) continue;
        // A track with only gaps or other kinds of source is left out, so hasAudio() is false when
        // nothing could sound.
        const bool plays = std::any_of(track.segments.begin(), track.segments.end(), [](const Segment& s) {
            return !s.isEmpty() && s.source->kind == SourceKind::file;
        });
        if (!plays) continue;
        TrackAudio t;
        // Points into the composition, which stays alive through `impl_->built`.
        t.track = &track;
        t.input.track = track.id;
        if (mix != nullptr) {
            for (const auto& in : mix->inputs) {
                // A track without an entry in the mix keeps the default input with just its id. If
                // an id appears twice, the later entry counts.
                if (in.track == track.id) t.input = in;
            }
        }
        impl_->tracks.push_back(std::move(t));
    }
}

ExportAudioMix::~ExportAudioMix() = default;

bool ExportAudioMix::hasAudio() const { return !impl_->tracks.empty(); }

ve_core::expected<void, ExportAudioFailure> ExportAudioMix::next(std::size_t frames, std::vector<float>& left,
                                                                  std::vector<float>& right) {
    left.assign(frames, 0.0f);
    right.assign(frames, 0.0f);
    const int rate = impl_->rate;
    const std::int64_t first = impl_->position;
    impl_->position += static_cast<std::int64_t>(frames);
    for (TrackAudio& t : impl_->tracks) {
        impl_->trackL.assign(frames, 0.0f);
        impl_->trackR.assign(frames, 0.0f);
        const auto& segments = t.track->segments;
        for (std::size_t i = 0; i < frames; ++i) {
            const double time = static_cast<double>(first + static_cast<std::int64_t>(i)) / rate;
            while (t.segment < segments.size() && segments[t.segment].target.end().seconds() <= time) ++t.segment;
            // Past the last segment; the rest of the block stays at the zeros set above.
            if (t.segment >= segments.size()) break;
            const Segment& s = segments[t.segment];
            // Gaps, sources that are not files and the time before a segment starts also stay
            // silent.
            if (s.isEmpty() || s.source->kind != SourceKind::file || time < s.target.start.seconds()) continue;
            const double targetDur = s.target.duration.seconds();
            // Speed of the segment: 4 s of source over 2 s of timeline gives 2, so 1 s into the
            // segment reads 2 s into its source range. An empty target falls back to 1.
            const double ratio = targetDur > 0 ? s.sourceRange.duration.seconds() / targetDur : 1.0;
            const double source = s.sourceRange.start.seconds() + (time - s.target.start.seconds()) * ratio;
            // Nearest source sample; a negative result is raised to 0 in the call below.
            const auto index = static_cast<std::int64_t>(std::floor(source * rate + 0.5));
            float l = 0;
            float r = 0;
            if (!t.sample(s.source->path, std::max<std::int64_t>(index, 0), rate, l, r)) {
                t.close();
                return ve_core::unexpected(ExportAudioFailure{s.source->path, time});
            }
            impl_->trackL[i] = l;
            impl_->trackR[i] = r;
        }
        // Takes the time of the block's first sample, so level and pan are worked out for the
        // right place on the timeline.
        mixInto(t.input, static_cast<double>(first) / rate, rate, frames, impl_->trackL.data(), impl_->trackR.data(),
                left.data(), right.data());
    }
    return {};
}

}  // namespace kestrova::render
