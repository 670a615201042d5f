/*
 * Turns the first audio track of a media file into a new uniquely named file in a temporary
 * folder, and removes its own partial WAV on failure. extract() probes the source first: a stated
 * length above the limit is refused, and AAC with a stated length is copied packet by packet into
 * an .m4a by RangeRemuxer. Everything else, and a copy that failed for a reason other than
 * cancelling, goes through decode_to_wav(), which pulls float blocks from AudioPcmReader and
 * writes them as 16-bit samples. Cancelling is honoured on both routes.
 */
#include "mediakit/audio_extractor.hpp"

#include "mediakit/audio_pcm_reader.hpp"
#include "mediakit/decode_control.hpp"
#include "mediakit/media_file.hpp"
#include "mediakit/range_remuxer.hpp"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QUuid>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::mediakit {
namespace {

MediaError error(MediaErrorKind kind) { return MediaError{kind}; }

// The random UUID gives parallel extractions into one folder different names. A slash is added
// only when the folder lacks one, so "/tmp" and "/tmp/" lead to the same kind of path.
std::string fresh_name(const std::string& folder, const char* extension) {
    std::string name = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    return path + name + extension;
}

// The sound's length as the file states it, in seconds; 0 when it states none (a
// length guessed from the bit rate is no statement).
double declared_seconds(const MediaFile& file, int audio) {
    if (file.context()->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return 0;
    const AVStream* s = file.context()->streams[audio];
    // The track's own length wins over the container's, which may be longer because of another
    // track. Its ticks become seconds through the time base: 661500 ticks of 1/44100 s give 15 s.
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0 && s->time_base.num > 0 && s->time_base.den > 0) {
        const double seconds = static_cast<double>(s->duration) * av_q2d(s->time_base);
        if (std::isfinite(seconds) && seconds > 0) return seconds;
    }
    return file.duration();
}

// write() may take only part of the data, so the loop moves on by what was accepted until nothing
// is left. A signal that interrupts the call is retried; any other error, or a write of zero
// bytes, gives false and may leave a partial write behind.
bool write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Stores the lowest byte first, as WAV requires, whatever the machine's byte order: 0xAC44 over 4
// bytes becomes 44 AC 00 00.
void put_le(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The 44-byte header of a mono 16-bit PCM WAV file holding `data_bytes` of samples.
std::array<std::uint8_t, 44> wav_header(std::uint32_t data_bytes, int rate) {
    std::array<std::uint8_t, 44> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file, so it is the other 36 header bytes
    // plus the samples: 32000 bytes of samples give 32036.
    put_le(h.data() + 4, 36 + data_bytes, 4);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put_le(h.data() + 16, 16, 4);   // the format chunk's size
    put_le(h.data() + 20, 1, 2);    // PCM
    put_le(h.data() + 22, 1, 2);    // one channel
    put_le(h.data() + 24, static_cast<std::uint32_t>(rate), 4);
    put_le(h.data() + 28, static_cast<std::uint32_t>(rate) * 2, 4);  // bytes a second
    put_le(h.data() + 32, 2, 2);    // bytes a frame
    put_le(h.data() + 34, 16, 2);   // bits a sample
    std::memcpy(h.data() + 36, "data", 4);
    put_le(h.data() + 40, data_bytes, 4);
    return h;
}

// A file made here, removed again unless kept.
class OwnFile {
public:
    explicit OwnFile(std::string path) : path_(std::move(path)) {}
    // This is the cleanup for each early return in decode_to_wav(): the descriptor is closed if
    // still open, and the file is deleted unless keep() was called.
    ~OwnFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_ && created_) ::unlink(path_.c_str());
    }
    bool create() {
        // O_EXCL refuses a path that already exists. created_ then stays false, so the destructor
        // cannot delete a file that somebody else made. Mode 0600 leaves the sound readable by its
        // owner alone.
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        created_ = fd_ >= 0;
        return created_;
    }
    int fd() const { return fd_; }
    bool close() {
        const int fd = fd_;
        // Cleared before closing so that the destructor does not close the same number again,
        // which by then could belong to another open file. The result matters because close() can
        // be the first to report a failed write.
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void keep() { kept_ = true; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool created_ = false;
    bool kept_ = false;
};

// Joins the kit-wide stop flag with the caller's own flag, which may be null; either one ends the
// work.
bool stopped(const std::shared_ptr<const std::atomic<bool>>& cancel) {
    return stop_requested() || (cancel && cancel->load());
}

MediaResult<ExtractedAudio> decode_to_wav(const std::string& source, const std::string& folder,
                                          const std::shared_ptr<const std::atomic<bool>>& cancel, double longest) {
    // The reader is opened before the file is created, so a source that cannot be decoded leaves
    // nothing to clean up.
    auto reader = AudioPcmReader::open(source, AudioExtractor::wav_sample_rate, PcmLayout::Mono);
    if (!reader.has_value()) return ve_core::unexpected(reader.error());
    OwnFile file(fresh_name(folder, ".wav"));
    if (!file.create()) return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
    // The sample count is unknown until the end, so a header with size 0 holds the first 44 bytes
    // and is overwritten once the loop is done.
    if (!write_all(file.fd(), wav_header(0, AudioExtractor::wav_sample_rate).data(), 44)) {
        return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
    }
    // A file whose length was not stated is held to the same bound as it is read.
    const auto max_samples = static_cast<std::int64_t>(longest * AudioExtractor::wav_sample_rate);
    std::int64_t samples = 0;
    std::vector<float> block;
    std::vector<std::int16_t> pcm;
    for (;;) {
        if (stopped(cancel)) return ve_core::unexpected(error(MediaErrorKind::Cancelled));
        const PcmStatus status = reader->read(block);
        if (status == PcmStatus::Failed) {
            // The reader reports a stop request as Failed too, so the flags are asked again to
            // tell a cancelled run from a damaged file.
            return ve_core::unexpected(error(stopped(cancel) ? MediaErrorKind::Cancelled : MediaErrorKind::CannotDecode));
        }
        if (status == PcmStatus::Finished) break;
        // The layout is mono, so one float is one sample and the block's size can be compared
        // directly with max_samples.
        samples += static_cast<std::int64_t>(block.size());
        if (samples > max_samples) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        pcm.resize(block.size());
        std::transform(block.begin(), block.end(), pcm.begin(), [](float x) {
            // Values outside -1 to 1 are clamped, since converting them would overflow 16 bits,
            // and NaN or infinity becomes silence. For example 1.5 gives 32767, and -1.0 gives
            // -32767.
            const float v = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
            return static_cast<std::int16_t>(std::lrint(v * 32767.0f));
        });
        if (!write_all(file.fd(), pcm.data(), pcm.size() * sizeof(std::int16_t))) {
            return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
        }
    }
    const auto data_bytes = static_cast<std::uint32_t>(samples * 2);
    const auto header = wav_header(data_bytes, AudioExtractor::wav_sample_rate);
    // pwrite() at offset 0 replaces the placeholder header without moving the file position. The
    // file must also close without an error before it counts as written.
    if (::pwrite(file.fd(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) || !file.close()) {
        return ve_core::unexpected(error(MediaErrorKind::CannotWrite));
    }
    // Reached only after every write and the close succeeded; any return before this deletes the
    // file.
    file.keep();
    return ExtractedAudio{file.path(), "audio/wav"};
}

}  // namespace

MediaResult<ExtractedAudio> AudioExtractor::extract(const std::string& source, const std::string& temp_folder,
                                                    std::shared_ptr<const std::atomic<bool>> cancel, double longest) {
    // Written as a negated comparison so that NaN is refused along with zero and negative limits.
    if (!(longest > 0)) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
    if (temp_folder.empty() || temp_folder.front() != '/') {
        return ve_core::unexpected(error(MediaErrorKind::NotAbsolutePath));
    }
    // Only this flag outlives the probe: the MediaFile is destroyed at the end of the block, and
    // the remuxer or the reader opens the source by its path again.
    bool copy = false;
    {
        auto file = MediaFile::open(source);
        if (!file.has_value()) return ve_core::unexpected(file.error());
        const int audio = file->first_audio_stream();
        if (audio < 0) return ve_core::unexpected(error(MediaErrorKind::NoAudioTrack));
        const double seconds = declared_seconds(*file, audio);
        if (seconds > longest) return ve_core::unexpected(error(MediaErrorKind::CannotDecode));
        // Without a stated length the decode path counts what it reads instead.
        copy = seconds > 0 && file->context()->streams[audio]->codecpar->codec_id == AV_CODEC_ID_AAC;
    }
    if (copy) {
        RemuxRequest request;
        request.source = source;
        request.output = fresh_name(temp_folder, ".m4a");
        request.video = false;
        request.audio = true;
        // The same owner-only permissions that OwnFile gives the WAV, so both routes yield equally
        // private files.
        request.mode = 0600;
        auto copied = RangeRemuxer::remux(request, cancel);
        if (copied.has_value()) return ExtractedAudio{request.output, "audio/m4a"};
        // A cancelled copy ends here, because falling through would start a full decode that
        // nobody wants any more.
        if (copied.error().kind == MediaErrorKind::Cancelled) return ve_core::unexpected(copied.error());
        // A copy MPEG-4 would not take (odd framing, say) may still decode.
    }
    return decode_to_wav(source, temp_folder, cancel, longest);
}

}  // namespace kestrova::mediakit
