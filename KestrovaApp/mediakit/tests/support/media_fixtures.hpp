#pragma once
// Writes small media files for tests and benchmarks with the same libraries the kit
// reads them with. Nothing here is committed as a file; every fixture is made at test
// time.
#include <QImage>

#include <optional>
#include <string>
#include <vector>

namespace kestrova::mediakit::fixtures {

// A sine tone (or silence at level 0) as every channel of a sound track.
struct Tone {
    double hz = 250;
    double level = 1.0;  // peak, 1.0 is full scale
    int sample_rate = 48000;
    int channels = 2;
};

enum class Picture {
    NumberedFrames,    // the frame number written as bright and dark vertical stripes
    LeftRedRightBlue,  // left half red, right half blue
    IndexSquares,      // the frame index as nine black or white 40 x 40 squares along the top edge
    BlockNoise,        // 4 x 4 blocks of random grey, new in every frame (hard to compress)
};

struct Video {
    int width = 320;
    int height = 180;
    int fps = 5;
    int fps_den = 1;          // the rate is fps / fps_den frames per second
    double seconds = 2;
    int key_frame_every = 5;  // frames
    Picture picture = Picture::NumberedFrames;
    int rotation_cw = 0;      // display rotation stored with the track
    std::optional<Tone> sound;  // AAC beside the picture
    bool index_at_front = false;  // MP4 index before the media data (else after it)
    int encoder_threads = 2;
    int b_frames = 0;  // pictures between references, in decoding order after them
    // Another container or codec (FFmpeg's muxer and encoder names); the picture is
    // 8-bit 4:2:0 whatever the encoder.
    std::string container = "mp4";
    std::string codec = "libx264";
    std::string sound_codec = "aac";
};

enum class SoundFile {
    Mp4Aac,  // AAC in an MP4 (any .mp4 or .m4a name)
    Adts,    // raw AAC (.aac)
    Wav,     // 16-bit PCM (.wav)
    Mp3,     // MP3 (.mp3)
    Flac,    // FLAC (.flac)
    Aiff,    // 16-bit big-endian PCM (.aiff)
    OggVorbis,  // Vorbis in Ogg (.ogg)
    OggOpus,    // Opus in Ogg (.opus; 48 kHz only)
    MkvOpus,    // Opus in Matroska (.mka)
};

struct Sound {
    SoundFile file = SoundFile::Mp4Aac;
    Tone tone;
    double seconds = 1;
    bool cover_art = false;  // a PNG attached picture (MP3 only)
    bool index_at_front = false;  // MP4 only
};

// Each returns an empty text on success, else what went wrong.
std::string write_video(const std::string& path, const Video& video);
std::string write_sound(const std::string& path, const Sound& sound);

// One small file (a second long) of each container and codec the kit reads: the
// reading test's table and the media fuzz target's seeds.
struct Sample {
    std::string name;            // a file name with the container's usual extension
    std::optional<Video> video;  // a picture track (and `video->sound`), else `sound` alone
    Sound sound;
};
std::vector<Sample> samples();
std::string write_sample(const std::string& path, const Sample& sample);

// The frame number of a picture of NumberedFrames, or -1 when it shows none.
int frame_number(const QImage& image);

// A picture of `size` showing `number` as NumberedFrames does.
QImage numbered_picture(int number, QSize size);

// What a written file holds, read back for tests.
struct Probe {
    std::string error;         // empty when the file opened
    std::string format;        // the demuxer's names, e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    std::string video_codec;   // e.g. "h264"
    int video_streams = 0;
    int audio_streams = 0;
    int width = 0;
    int height = 0;
    int rate_num = 0;          // the video stream's average rate
    int rate_den = 0;
    int packets = 0;           // video packets in the file
    int key_packets = 0;
    double duration = 0;       // the video stream's, seconds
    bool display_matrix = false;
    std::string pixel_format;
};
Probe probe(const std::string& path);

// The index of an IndexSquares picture shown `scale` times its written size with its
// top-left corner at (left, top) of `image`, read from the centres of its squares.
int square_index(const QImage& image, double scale = 1.0, int left = 0, int top = 0);
inline constexpr int index_square_size = 40;
inline constexpr int index_square_count = 9;

// Writes `bytes` to `path` (replacing it); false on failure.
bool write_bytes(const std::string& path, const std::string& bytes);
std::string read_bytes(const std::string& path);

}  // namespace kestrova::mediakit::fixtures
