#include "mediakit/range_remuxer.hpp"

#include "ffmpeg_support.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/media_file.hpp"
#include "ve_core/file_mode.hpp"
#include "ve_core/orphaned_temporaries.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrova::mediakit {
namespace {

MediaError error(MediaErrorKind kind) { return MediaError{kind}; }

// Sound kept before `start` so the decoder has settled when the visible part begins
// (a compressed frame needs the one before it); the edit list hides it.
constexpr double audio_preroll_seconds = 0.1;

// Packets shown after the range's end but needed by frames shown before it (B-frame
// references) wait here; more than this many waiting is damage.
constexpr std::size_t max_held_packets = 512;

// Timestamps beyond this are damage; it keeps the offset arithmetic from overflowing.
constexpr std::int64_t max_timestamp = std::int64_t{1} << 60;

// The hidden temporary beside the target: removed on every way out but the rename.
class Temporary {
public:
    ~Temporary() { discard(); }
    bool create(const std::filesystem::path& target) {
        ve_core::remove_orphaned_temporaries(target.parent_path(), ve_core::owned_temporary_mark);
        std::string pattern = (target.parent_path() / ("." + target.filename().string() +
                                                       std::string(ve_core::owned_temporary_mark) +
                                                       std::to_string(::getpid()) + "-XXXXXX.part"))
                                  .string();
        int fd = ::mkstemps(pattern.data(), 5);
        if (fd < 0) return false;
        ::close(fd);
        path_ = pattern;
        return true;
    }
    const std::string& path() const { return path_; }
    void release() { path_.clear(); }
    void discard() {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
};

struct Track {
    int in_index = -1;
    AVStream* in = nullptr;
    AVStream* out = nullptr;
    std::int64_t offset = 0;  // subtracted from every timestamp (the source's `start`)
    std::int64_t from = std::numeric_limits<std::int64_t>::min();  // audio: first kept end
    std::int64_t end = std::numeric_limits<std::int64_t>::max();   // first time not wanted
    bool started = false;
    bool done = false;
    std::int64_t packets = 0;
    bool reaches_range = false;  // a packet written plays at or after the start
    std::deque<detail::PacketPtr> held;
};

std::int64_t to_stream_ticks(double seconds, AVRational tb) {
    const double ticks = seconds / av_q2d(tb);
    if (!std::isfinite(ticks) || std::fabs(ticks) >= static_cast<double>(max_timestamp)) return max_timestamp;
    return std::llround(ticks);
}

void copy_track_details(const AVStream* in, AVStream* out) {
    // A phone's portrait video keeps its display turn.
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix != nullptr && size > 0) {
        uint8_t* copy = av_stream_new_side_data(out, AV_PKT_DATA_DISPLAYMATRIX, size);
        if (copy != nullptr) std::memcpy(copy, matrix, size);
    }
    if (const AVDictionaryEntry* language = av_dict_get(in->metadata, "language", nullptr, 0)) {
        av_dict_set(&out->metadata, "language", language->value, 0);
    }
}

class Remux {
public:
    Remux(const RemuxRequest& request, std::shared_ptr<const std::atomic<bool>> cancel)
        : request_(request), cancel_(std::move(cancel)) {}

    MediaResult<RemuxSummary> run() {
        double start = request_.start;
        if (!std::isfinite(start)) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        start = std::max(start, 0.0);
        if (request_.duration && (!std::isfinite(*request_.duration) || *request_.duration <= 0)) {
            return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        }
        const std::string& target = request_.output;
        if (target.empty() || target.front() != '/' || target.find('\0') != std::string::npos) {
            return ve_core::unexpected(error(MediaErrorKind::NotAbsolutePath));
        }
        if (!request_.video && !request_.audio) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));

        auto opened = MediaFile::open(request_.source);
        if (!opened.has_value()) return ve_core::unexpected(opened.error());
        MediaFile file = std::move(*opened);
        AVFormatContext* in = file.context();
        video_.in_index = request_.video ? file.first_video_stream() : -1;
        audio_.in_index = request_.audio ? file.first_audio_stream() : -1;
        if (video_.in_index < 0 && audio_.in_index < 0) {
            return ve_core::unexpected(error(request_.video ? MediaErrorKind::NoVideoTrack : MediaErrorKind::NoAudioTrack));
        }
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            const int index = static_cast<int>(i);
            if (index != video_.in_index && index != audio_.in_index) in->streams[i]->discard = AVDISCARD_ALL;
        }

        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "mp4", nullptr) < 0 || raw == nullptr) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        output_.reset(raw);
        for (Track* track : {&video_, &audio_}) {
            if (track->in_index < 0) continue;
            track->in = in->streams[track->in_index];
            track->out = avformat_new_stream(output_.get(), nullptr);
            if (track->out == nullptr || avcodec_parameters_copy(track->out->codecpar, track->in->codecpar) < 0) {
                return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
            }
            // The source container's tag may mean nothing in MPEG-4; the muxer picks its own.
            track->out->codecpar->codec_tag = 0;
            track->out->time_base = track->in->time_base;
            copy_track_details(track->in, track->out);
        }

        // Source time is counted from the reference track's first timestamp, as the kit's
        // frame reader counts it, and every track is cut at the same instant.
        Track& reference = video_.in_index >= 0 ? video_ : audio_;
        const double origin = reference.in->start_time == AV_NOPTS_VALUE
                                  ? 0.0
                                  : static_cast<double>(reference.in->start_time) * av_q2d(reference.in->time_base);
        const bool whole_from_start = start == 0;
        for (Track* track : {&video_, &audio_}) {
            if (track->in == nullptr) continue;
            const AVRational tb = track->in->time_base;
            if (tb.num <= 0 || tb.den <= 0) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
            // A copy from the start keeps the file's own timing (priming included).
            track->offset = whole_from_start ? 0 : to_stream_ticks(origin + start, tb);
            if (!whole_from_start && track == &audio_) {
                track->from = to_stream_ticks(origin + start - audio_preroll_seconds, tb);
            }
            if (request_.duration) track->end = to_stream_ticks(origin + start + *request_.duration, tb);
        }

        if (!temporary_.create(std::filesystem::path(target))) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        if (auto opened_output = open_output(); !opened_output.has_value()) {
            return ve_core::unexpected(opened_output.error());
        }

        if (!whole_from_start) {
            // Lands on the key frame at or before `start`; a file that cannot seek is
            // read from its beginning instead, which gives the same packets.
            const std::int64_t stamp = to_stream_ticks(origin + start, reference.in->time_base);
            av_seek_frame(in, reference.in_index, stamp, AVSEEK_FLAG_BACKWARD);
        }
        summary_.copied_from = start;

        detail::PacketPtr packet(av_packet_alloc());
        if (!packet) return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        for (;;) {
            if (cancelled()) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
            if (all_done()) break;
            int rc = av_read_frame(in, packet.get());
            if (rc == AVERROR_EOF) break;
            if (rc < 0) {
                if (cancelled()) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
                return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
            }
            MediaResult<void> handled;
            if (packet->stream_index == video_.in_index) {
                handled = take_video(packet);
            } else if (packet->stream_index == audio_.in_index) {
                handled = take_audio(packet);
            }
            av_packet_unref(packet.get());
            if (!handled.has_value()) return ve_core::unexpected(handled.error());
        }
        if (cancelled()) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
        // A range past the end of the file, or video without a key frame, gives nothing
        // to play.
        if (!(video_.reaches_range || audio_.reaches_range) || (video_.in != nullptr && video_.packets == 0)) {
            return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        }
        return complete();
    }

private:
    bool cancelled() const { return stop_requested() || (cancel_ && cancel_->load()); }

    bool all_done() const {
        return (video_.in == nullptr || video_.done) && (audio_.in == nullptr || audio_.done);
    }

    MediaResult<void> open_output() {
        const std::string url = "file:" + temporary_.path();
        av_freep(&output_->url);
        output_->url = av_strdup(url.c_str());
        av_freep(&output_->protocol_whitelist);
        output_->protocol_whitelist = av_strdup("file");
        if (output_->url == nullptr || output_->protocol_whitelist == nullptr) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        AVDictionary* io_options = nullptr;
        av_dict_set(&io_options, "protocol_whitelist", "file", 0);
        int rc = avio_open2(&output_->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &io_options);
        av_dict_free(&io_options);
        if (rc < 0) return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        // Fails here when MPEG-4 cannot hold a track's codec.
        if (avformat_write_header(output_.get(), nullptr) < 0) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        return {};
    }

    static bool fill_timestamps(AVPacket* p) {
        if (p->pts == AV_NOPTS_VALUE) p->pts = p->dts;
        if (p->dts == AV_NOPTS_VALUE) p->dts = p->pts;
        return p->pts != AV_NOPTS_VALUE && std::llabs(p->pts) < max_timestamp && std::llabs(p->dts) < max_timestamp;
    }

    MediaResult<void> take_video(detail::PacketPtr& packet) {
        Track& t = video_;
        if (t.done) return {};
        if (!fill_timestamps(packet.get())) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        if (!t.started) {
            // Frames before the first key frame cannot be decoded on their own.
            if ((packet->flags & AV_PKT_FLAG_KEY) == 0) return {};
            t.started = true;
            summary_.copied_from = std::max(0.0, static_cast<double>(packet->pts - t.offset) * av_q2d(t.in->time_base) +
                                                     request_.start);
        }
        if (packet->dts >= t.end) {
            // Decoding has passed the range: what still waits is shown only after it.
            t.done = true;
            t.held.clear();
            return {};
        }
        if (packet->pts >= t.end) {
            if (t.held.size() >= max_held_packets) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
            detail::PacketPtr copy(av_packet_clone(packet.get()));
            if (!copy) return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
            t.held.push_back(std::move(copy));
            return {};
        }
        // A frame shown inside the range after ones shown later: those are its references.
        while (!t.held.empty()) {
            auto written = write(t, t.held.front().get());
            t.held.pop_front();
            if (!written.has_value()) return written;
        }
        return write(t, packet.get());
    }

    MediaResult<void> take_audio(detail::PacketPtr& packet) {
        Track& t = audio_;
        if (t.done) return {};
        if (!fill_timestamps(packet.get())) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        if (packet->pts >= t.end) {
            t.done = true;
            return {};
        }
        if (packet->pts + std::max<std::int64_t>(packet->duration, 0) <= t.from) return {};
        return write(t, packet.get());
    }

    MediaResult<void> write(Track& t, AVPacket* p) {
        p->pts -= t.offset;
        p->dts -= t.offset;
        if (p->pts + std::max<std::int64_t>(p->duration, 1) > 0) t.reaches_range = true;
        p->stream_index = t.out->index;
        p->pos = -1;
        av_packet_rescale_ts(p, t.in->time_base, t.out->time_base);
        // Takes the packet's data, leaving it blank.
        if (av_interleaved_write_frame(output_.get(), p) < 0) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        ++t.packets;
        if (&t == &video_) {
            ++summary_.video_packets;
        } else {
            ++summary_.audio_packets;
        }
        return {};
    }

    MediaResult<RemuxSummary> complete() {
        if (av_write_trailer(output_.get()) < 0) return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        if (output_->pb != nullptr && avio_closep(&output_->pb) < 0) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        output_.reset();
        if (cancelled()) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
        const mode_t mode = request_.mode ? *request_.mode : ve_core::replacement_mode(request_.output);
        if (::chmod(temporary_.path().c_str(), mode) != 0 || !detail::sync_path(temporary_.path(), false) ||
            std::rename(temporary_.path().c_str(), request_.output.c_str()) != 0) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
        temporary_.release();
        detail::sync_path(std::filesystem::path(request_.output).parent_path().string(), true);
        return summary_;
    }

    const RemuxRequest& request_;
    std::shared_ptr<const std::atomic<bool>> cancel_;
    // Declared before the output, so the file is closed before it is removed.
    Temporary temporary_;
    detail::OutputPtr output_;
    Track video_;
    Track audio_;
    RemuxSummary summary_;
};

}  // namespace

MediaResult<RemuxSummary> RangeRemuxer::remux(const RemuxRequest& request,
                                              std::shared_ptr<const std::atomic<bool>> cancel) {
    detail::install_log_route();
    Remux remux(request, std::move(cancel));
    return remux.run();
}

}  // namespace kestrova::mediakit
