#pragma once
// The application's one way of encoding pictures into a video file. Frames go in as
// upright pictures of any size and format (converted and scaled to the file's size);
// the file appears at its path only when finish() succeeds: until then it is a hidden
// temporary in the same folder, removed again when the writer is dropped or cancelled.
#include "mediakit/media_error.hpp"

#include <QImage>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct AVFrame;

namespace kestrova::mediakit {

// A frame rate as a fraction (30000/1001 for NTSC video).
struct FrameRate {
    int num = 30;
    int den = 1;
    double value() const { return den > 0 ? static_cast<double>(num) / den : 0.0; }
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// A stream's rate as a fraction the writer takes: `num`/`den` itself (reduced) when
// the denominator is at most 1001, otherwise the nearest fraction whose denominator
// is at most 1001 (12.5 gives 25/2). Not a positive finite rate gives none.
std::optional<FrameRate> frame_rate_fraction(std::int64_t num, std::int64_t den);
std::optional<FrameRate> frame_rate_fraction(double rate);

enum class VideoContainer {
    QuickTime,  // .mov
    Mpeg4,      // .mp4
};

enum class VideoCodec {
    H264,        // High profile, 4:2:0
    Hevc,        // 4:2:0, tagged so every player of QuickTime and MPEG-4 files takes it
    ProRes422,   // 10-bit 4:2:2, QuickTime files only
    ProRes4444,  // 10-bit 4:4:4, QuickTime files only
};

// A stereo sound track encoded as AAC beside the pictures.
struct AudioTrackSettings {
    int sample_rate = 44100;
    std::int64_t bit_rate = 192000;
};

struct VideoWriterSettings {
    std::string path;  // absolute; its folder must exist
    VideoContainer container = VideoContainer::QuickTime;
    VideoCodec codec = VideoCodec::H264;
    int width = 1280;  // even, at most 8192
    int height = 720;
    FrameRate rate;
    int crf = 23;                       // 0 (lossless) to 51; H.264 and HEVC without bit_rate
    // Average bits per second for H.264 and HEVC in place of the constant quality; the
    // peak rate is held to it over a buffer of rate_buffer_seconds' worth.
    std::optional<std::int64_t> bit_rate;
    // Short clips of detailed pictures want one second: one pass of average-rate coding
    // overshoots by half again over longer buffers.
    double rate_buffer_seconds = 2.0;
    std::string preset = "medium";     // the encoder's speed preset
    double key_frame_seconds = 2.0;     // longest stretch between key frames
    int threads = 0;                    // 0 lets the encoder choose
    bool faststart = false;             // MPEG-4: the index before the media data
    // H.264 only: the level in tenths (32 is level 3.2); none lets the encoder choose.
    std::optional<int> h264_level;
    std::optional<AudioTrackSettings> audio;
    // The finished file's permissions; none gives what a file created there would get
    // (or the mode of the file it replaces).
    std::optional<unsigned> file_mode;
};

class VideoFileWriter {
public:
    // Opens the encoder and the hidden temporary. `cancel`, when given, is read before
    // every frame and in finish(): once it holds true they fail with Cancelled.
    static MediaResult<VideoFileWriter> create(const VideoWriterSettings& settings,
                                               std::shared_ptr<const std::atomic<bool>> cancel = {});

    VideoFileWriter(VideoFileWriter&&) noexcept;
    VideoFileWriter& operator=(VideoFileWriter&&) noexcept;
    ~VideoFileWriter();

    // Appends one frame, shown for 1/rate s after the previous one. A frame of another
    // size or pixel format is converted (scaled to fill the file's size).
    MediaResult<void> write(const AVFrame& frame);
    MediaResult<void> write(const QImage& image);

    // Appends `frames` stereo samples to the sound track (planar floats, -1 to 1).
    // Fails without a sound track in the settings.
    MediaResult<void> write_audio(const float* left, const float* right, std::size_t frames);

    // Drains the encoder, completes the file, flushes it to disk and renames it into
    // place (then flushes the folder). After a failure the temporary is gone and the
    // target path untouched. Later calls repeat the first answer.
    MediaResult<void> finish();

    std::int64_t frames_written() const;
    std::int64_t audio_samples_written() const;
    const VideoWriterSettings& settings() const;

private:
    struct Impl;
    explicit VideoFileWriter(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova::mediakit
