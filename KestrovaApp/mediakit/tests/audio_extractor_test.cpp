/*
 * Tests AudioExtractor on small media files made for the purpose: AAC in an MP4 must come out
 * packet for packet, other sound as 16 kHz mono WAV, and a failed or cancelled run must leave the
 * output folder empty. The sources are written once for the whole suite into a shared folder,
 * while each test extracts into a fresh one. The helpers read results back through the media
 * library or byte by byte, so the checks do not lean on the extractor's own account of its work.
 */
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/audio_extractor.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::mediakit {
namespace {

using fixtures::Sound;
using fixtures::SoundFile;
using fixtures::Tone;
using fixtures::Video;

// Copies the payload of each packet of the best audio stream, without its times. A file that
// cannot be opened or has no sound gives an empty list, so callers must check for that before
// comparing two lists.
std::vector<std::string> audio_packets(const std::string& path) {
    std::vector<std::string> out;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(ic, nullptr);
    const int index = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    while (index >= 0 && av_read_frame(ic, packet) >= 0) {
        if (packet->stream_index == index) out.emplace_back(reinterpret_cast<const char*>(packet->data), packet->size);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ic);
    return out;
}

// Sorted because a directory is read in no fixed order. Hidden files are listed too, so a
// forgotten temporary would show up.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads a little-endian number, starting from its last and highest byte: 80 3E 00 00 gives 0x3E80,
// which is 16000. The caller makes sure that all the bytes exist.
std::uint32_t le(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = size - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// A tone's pitch from the rising zero crossings of 16-bit mono samples.
double pitch_of(const std::vector<std::int16_t>& samples, int rate) {
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // n crossings enclose n - 1 full waves. Four crossings spread over 160 samples at 16000 Hz
    // give 3 * 16000 / 160 = 300 Hz.
    return (crossings - 1) * static_cast<double>(rate) / static_cast<double>(last - first);
}

class AudioExtractorTest : public ::testing::Test {
protected:
    // The lengths matter to the tests below: 3, 1, 2 and 1.5 seconds are compared with the results
    // and with the limits on duration.
    static void SetUpTestSuite() {
        dir = new fixtures::TempDir();
        Video with_sound;
        with_sound.seconds = 3;
        with_sound.sound = Tone{};
        ASSERT_EQ(fixtures::write_video(source("talk.mp4"), with_sound), "");
        Video silent;
        silent.seconds = 1;
        ASSERT_EQ(fixtures::write_video(source("silent.mp4"), silent), "");
        Sound wav;
        wav.file = SoundFile::Wav;
        wav.tone = Tone{440, 0.5, 48000, 2};
        wav.seconds = 2;
        ASSERT_EQ(fixtures::write_sound(source("tone.wav"), wav), "");
        Sound flac;
        flac.file = SoundFile::Flac;
        flac.tone = Tone{300, 0.5, 44100, 1};
        flac.seconds = 1.5;
        ASSERT_EQ(fixtures::write_sound(source("tone.flac"), flac), "");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string source(const std::string& name) { return dir->file(name); }
    static fixtures::TempDir* dir;
    // Made anew for each test, since the test framework builds one fixture object per test. Files
    // put into dir, in contrast, stay for later tests unless removed.
    fixtures::TempDir temp;
};
fixtures::TempDir* AudioExtractorTest::dir = nullptr;

TEST_F(AudioExtractorTest, AacIsCopiedPacketForPacket) {
    auto got = AudioExtractor::extract(source("talk.mp4"), temp.path().string());
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->mime_type, "audio/m4a");
    const std::filesystem::path path(got->path);
    EXPECT_EQ(path.parent_path(), temp.path());
    EXPECT_EQ(path.extension(), ".m4a");
    EXPECT_EQ(path.stem().string().size(), 36u);  // a UUID's text
    // The result must be the only entry, so no work file may remain beside it.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{path.filename().string()});
    const auto want = audio_packets(source("talk.mp4"));
    // Without this, two files that both failed to open would compare as equal.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(audio_packets(got->path), want);
    EXPECT_EQ(fixtures::probe(got->path).video_streams, 0);
    struct stat info {};
    ASSERT_EQ(::stat(got->path.c_str(), &info), 0);
    // Extracted sound may be read and written by its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(AudioExtractorTest, OtherSoundBecomesSixteenKilohertzMonoWav) {
    struct Case {
        const char* name;
        double seconds;
        double hz;
    };
    const Case cases[] = {{"tone.wav", 2.0, 440}, {"tone.flac", 1.5, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = AudioExtractor::extract(source(c.name), temp.path().string());
        ASSERT_TRUE(got.has_value()) << got.error().text();
        EXPECT_EQ(got->mime_type, "audio/wav");
        EXPECT_EQ(std::filesystem::path(got->path).extension(), ".wav");
        struct stat info {};
        ASSERT_EQ(::stat(got->path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);

        const std::string bytes = fixtures::read_bytes(got->path);
        ASSERT_GE(bytes.size(), 44u);
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        // The RIFF size leaves out the first 8 bytes, which are the tag and the size field itself.
        EXPECT_EQ(le(bytes, 4, 4), bytes.size() - 8);
        EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le(bytes, 20, 2), 1u);       // PCM
        EXPECT_EQ(le(bytes, 22, 2), 1u);       // mono
        EXPECT_EQ(le(bytes, 24, 4), 16000u);
        // Bytes per second: 16000 samples of one channel at 2 bytes each.
        EXPECT_EQ(le(bytes, 28, 4), 32000u);
        EXPECT_EQ(le(bytes, 34, 2), 16u);
        EXPECT_EQ(bytes.substr(36, 4), "data");
        EXPECT_EQ(le(bytes, 40, 4), bytes.size() - 44);

        // The header takes 44 bytes and a sample 2, so two seconds of sound make 64044 bytes and
        // 32000 samples.
        std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
        std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
        // The tolerance of 0.02 seconds is 320 samples, which leaves room for what a resampler
        // adds or drops at the ends.
        EXPECT_NEAR(static_cast<double>(samples.size()) / 16000, c.seconds, 0.02);
        EXPECT_NEAR(pitch_of(samples, 16000), c.hz, 2.0);
        const auto peak = *std::max_element(samples.begin(), samples.end());
        // Accepts peaks from about 14745 to 18022. Sound turned down by 3 dB on the way to mono
        // would peak near 11600 and fail.
        EXPECT_NEAR(peak, 0.5 * 32767, 0.05 * 32767);  // the tone's level is kept
        std::filesystem::remove(got->path);
    }
}

TEST_F(AudioExtractorTest, NothingIsLeftWhenThereIsNoSoundToGive) {
    // Opening a pipe that has no writer can block for good, so the extractor has to look at the
    // file type first. The pipe sits in temp, which keeps the separate output folder empty.
    const std::string fifo = temp.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fixtures::TempDir out;
    struct Case {
        std::string source;
        MediaErrorKind want;
    };
    const Case cases[] = {
        {source("silent.mp4"), MediaErrorKind::NoAudioTrack},
        {fifo, MediaErrorKind::NotRegularFile},
        {"talk.mp4", MediaErrorKind::NotAbsolutePath},
        {source("missing.mp4"), MediaErrorKind::NotRegularFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        auto got = AudioExtractor::extract(c.source, out.path().string());
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, c.want);
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
    }

    // Sound longer than the bound is refused, whether its length is stated or counted.
    for (const char* name : {"talk.mp4", "tone.wav", "tone.flac"}) {
        SCOPED_TRACE(name);
        // The sources last 3, 2 and 1.5 seconds, so each one exceeds the limit of 1.0.
        auto got = AudioExtractor::extract(source(name), out.path().string(), {}, 1.0);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, MediaErrorKind::CannotDecode);
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
    }
    Sound adts;
    // A bare ADTS stream has no header that states its length, so the limit can take effect only
    // by counting. Its 2 seconds fail against 1.5 and pass against 3.0.
    adts.file = SoundFile::Adts;
    adts.seconds = 2;
    ASSERT_EQ(fixtures::write_sound(source("unstated.aac"), adts), "");
    auto unstated = AudioExtractor::extract(source("unstated.aac"), temp.path().string(), {}, 1.5);
    ASSERT_FALSE(unstated.has_value());
    EXPECT_EQ(unstated.error().kind, MediaErrorKind::CannotDecode);
    // The pipe made at the start of this test is the only thing left in the folder.
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"pipe.mp4"});
    auto within = AudioExtractor::extract(source("unstated.aac"), temp.path().string(), {}, 3.0);
    ASSERT_TRUE(within.has_value()) << within.error().text();
    // The sound is AAC here as well, but outside an MP4 it is converted and not copied.
    EXPECT_EQ(within->mime_type, "audio/wav");

    for (const char* name : {"talk.mp4", "tone.wav"}) {
        SCOPED_TRACE(name);
        // The flag is set before the call, so the extractor must notice it by itself. The two
        // files cover both the copying and the converting path.
        auto stop = std::make_shared<std::atomic<bool>>(true);
        auto got = AudioExtractor::extract(source(name), out.path().string(), stop);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().kind, MediaErrorKind::Cancelled);
        EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
    }
}


// Damage may or may not be fatal, so either outcome is accepted. What is fixed is the state of the
// folder: exactly the reported file on success, nothing on failure.
TEST_F(AudioExtractorTest, DamagedFilesFailCleanlyOrGiveOneFile) {
    fixtures::TempDir out;
    for (const char* name : {"talk.mp4", "tone.wav", "tone.flac"}) {
        const std::string good = fixtures::read_bytes(source(name));
        ASSERT_FALSE(good.empty());
        std::vector<std::pair<std::string, std::string>> copies;
        for (int percent : {5, 40, 90}) copies.emplace_back("cut", good.substr(0, good.size() * percent / 100));
        for (int percent : {1, 30, 70}) {
            std::string changed = good;
            const std::size_t from = changed.size() * percent / 100;
            // Flips bits in every fifth byte of a stretch of up to 2048 bytes, at most 410 of
            // them. XOR with a value other than zero changes each byte it touches, so the copy
            // does differ.
            for (std::size_t i = from; i < std::min(changed.size(), from + 2048); i += 5) changed[i] = static_cast<char>(changed[i] ^ 0x33);
            copies.emplace_back("changed", changed);
        }
        for (std::size_t k = 0; k < copies.size(); ++k) {
            SCOPED_TRACE(std::string(name) + " " + copies[k].first + " " + std::to_string(k));
            // Keeps the extension of the source, so the damage lies in the contents and not in the
            // name.
            const std::string path = source(std::string("damaged-") + std::to_string(k) + std::filesystem::path(name).extension().string());
            ASSERT_TRUE(fixtures::write_bytes(path, copies[k].second));
            auto got = AudioExtractor::extract(path, out.path().string());
            if (got.has_value()) {
                EXPECT_EQ(names_in(out.path()), std::vector<std::string>{std::filesystem::path(got->path).filename().string()});
                // The folder must be empty again before the next copy, whose check expects to find
                // at most its own file.
                std::filesystem::remove(got->path);
            } else {
                EXPECT_EQ(names_in(out.path()), std::vector<std::string>{});
            }
            std::filesystem::remove(path);
        }
    }
}

}  // namespace
}  // namespace kestrova::mediakit
