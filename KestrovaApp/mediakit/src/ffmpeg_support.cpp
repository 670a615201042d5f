/*
 * Opens files and decoders through ffmpeg under the kit's limits, and flushes paths to disk.
 * open_format() routes ffmpeg's log, restricts protocols and demuxers and ties blocking reads to
 * the stop flag; open_decoder() then builds a decoder for one stream of that context. Failures
 * come back as a MediaError, with everything allocated so far released.
 */
#include "ffmpeg_support.hpp"

#include "mediakit/decode_control.hpp"
#include "ve_core/log.hpp"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::mediakit::detail {
namespace {

// The demuxers of the editor's media kinds. Playlist, concatenation and image-sequence
// demuxers never run, so no file can make a reader open another file or an address.
constexpr const char* demuxer_whitelist = "mov,mp4,m4a,matroska,webm,avi,mp3,wav,aac,flac,aiff,ogg";

// Hostile files may declare enormous pictures; nothing the editor opens needs more.
constexpr std::int64_t max_pixels = 8192LL * 8192LL;

// ffmpeg hands a custom callback messages of every level, so the level is checked here. Lines
// longer than the buffer are cut, and trailing line breaks are removed before the text reaches the
// logger.
void log_to_kit(void* object, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(object, level, format, args, line, sizeof line, &prefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return;
    ve_core::log::logger("kestrova::mediakit").debug("{}", text);
}

// ffmpeg polls this during blocking input; 1 makes the pending call give up with an error.
int interrupt_when_stopping(void*) { return stop_requested() ? 1 : 0; }

}  // namespace

// The callback is global to ffmpeg, so it is set once, even when several threads open files
// together.
void install_log_route() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(log_to_kit); });
}

bool is_attached_picture(const AVStream* stream) {
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

MediaResult<FormatPtr> open_format(const std::string& path) {
    install_log_route();
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) return ve_core::unexpected(MediaError{MediaErrorKind::CannotOpen});
    // The context is allocated by hand so that the callback is already set while
    // avformat_open_input() runs; a stop can then end a slow opening too.
    raw->interrupt_callback.callback = interrupt_when_stopping;
    raw->interrupt_callback.opaque = nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", demuxer_whitelist, 0);
    // The explicit prefix makes ffmpeg take a name that contains a colon as a file path and not as
    // a protocol.
    const std::string url = "file:" + path;
    // avformat_open_input frees the context itself on failure.
    int rc = avformat_open_input(&raw, url.c_str(), nullptr, &options);
    // The dictionary now holds the options that were not consumed and belongs to this function
    // whether or not the opening worked.
    av_dict_free(&options);
    if (rc < 0) return ve_core::unexpected(MediaError{MediaErrorKind::CannotOpen});
    FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) {
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotOpen});
    }
    return format;
}

MediaResult<CodecPtr> open_decoder(AVFormatContext* format, int index, int threads) {
    if (index < 0 || static_cast<unsigned>(index) >= format->nb_streams) {
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    }
    const AVStream* stream = format->streams[index];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    }
    context->pkt_timebase = stream->time_base;
    // Asking for 0 threads gives 1, not ffmpeg's automatic choice, and asking for 16 gives 4.
    context->thread_count = std::clamp(threads, 1, 4);
    // Has to be set before the decoder opens, so that the limit already applies to the size the
    // stream declares.
    context->max_pixels = max_pixels;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) {
        return ve_core::unexpected(MediaError{MediaErrorKind::CannotDecode});
    }
    count_decoder_opened();
    return context;
}

// A read-only descriptor is enough for fsync(). Syncing the folder is what makes a rename inside
// it survive a crash; with `directory` set, a path that is no folder fails to open.
bool sync_path(const std::string& path, bool directory) {
    int fd = ::open(path.c_str(), (directory ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    // The caller reads why a sync failed from errno.
    const int e = errno;
    ::close(fd);
    errno = e;
    return ok;
}

}  // namespace kestrova::mediakit::detail
