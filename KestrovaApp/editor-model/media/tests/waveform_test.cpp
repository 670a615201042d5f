/*
 * Runs waveform() on small generated media files and checks its values, its partial results and
 * what it leaves in the cache. The source files are written once and shared, while the cache and
 * working folder are new for each test. Tests that depend on a cache miss, or that cut or spoil
 * something, therefore work on a copy from copy(). Cache use is judged from outside, by the file
 * at ThumbCache::waveURL() and by how far decoders_opened() moves. One test takes the WaveInflight
 * entry itself to stand in for a running extraction.
 */
#include "editor_media/wave_inflight.hpp"
#include "editor_media/waveform_extraction.hpp"
#include "media_fixtures.hpp"
#include "media_test_support.hpp"
#include "mediakit/decode_control.hpp"
#include "thumbcache/thumb_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>

namespace kestrova::editor_model {
namespace {

namespace fx = kestrova::mediakit::fixtures;
using kestrova::timeline::ThumbCache;
using testing::fileUrl;

class Waveforms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to come first, because path() dereferences dir.
        dir = new fx::TempDir();
        auto tone = [](double level) {
            fx::Sound s;
            s.tone.hz = 250;
            s.tone.level = level;
            s.tone.sample_rate = 48000;
            s.tone.channels = 2;
            s.seconds = 60;
            return s;
        };
        fx::Sound full = tone(1.0);
        // CutFileIsReadInPartAndNotCached keeps just the first part of this file. An index at the
        // front survives that cut, so the remaining sound can still be located.
        full.index_at_front = true;
        ASSERT_EQ(fx::write_sound(path("full.mp4"), full), "");
        fx::Sound fullPcm = tone(1.0);
        fullPcm.file = fx::SoundFile::Wav;
        ASSERT_EQ(fx::write_sound(path("full.wav"), fullPcm), "");
        ASSERT_EQ(fx::write_sound(path("quiet.mp4"), tone(0.01)), "");
        ASSERT_EQ(fx::write_sound(path("silent.mp4"), tone(0.0)), "");
        fx::Video mute;
        mute.seconds = 2;
        ASSERT_EQ(fx::write_video(path("mute.mp4"), mute), "");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    static std::string path(const std::string& name) { return dir->file(name); }
    // A private copy, so that each test starts with its own cache key.
    std::string copy(const std::string& name, std::size_t bytes = std::string::npos) {
        std::string whole = fx::read_bytes(path(name));
        std::string target = work.file(name);
        // The default npos is larger than any file, so min() picks the whole size; a smaller count
        // gives a truncated copy.
        EXPECT_TRUE(fx::write_bytes(target, whole.substr(0, std::min(bytes, whole.size()))));
        return target;
    }
    static fx::TempDir* dir;

    testing::PrivateCache cache;
    fx::TempDir work;
};
fx::TempDir* Waveforms::dir = nullptr;

TEST_F(Waveforms, FullScaleAndQuietTones) {
    auto levelsOf = [](const std::string& file) {
        auto values = waveform(fileUrl(file), 60);
        // 60 seconds at 200 values per second make 12000; the tolerance of 2 allows for rounding
        // at the ends.
        EXPECT_NEAR(static_cast<double>(values.size()), 12000, 2) << file;
        return values;
    };
    auto pcm = levelsOf(path("full.wav"));
    ASSERT_GT(pcm.size(), 2u);
    for (std::size_t i = 1; i + 1 < pcm.size(); ++i) ASSERT_NEAR(pcm[i], 1.0f, 0.005f) << i;
    // The AAC encoder of the fixtures keeps a full-scale tone 0.45 dB below clipping,
    // which reads as about 0.99 (a little lower while it settles at the start).
    auto aac = levelsOf(path("full.mp4"));
    ASSERT_GT(aac.size(), 2u);
    for (std::size_t i = 1; i + 1 < aac.size(); ++i) ASSERT_NEAR(aac[i], 0.99f, 0.01f) << i;
    // The codec's first and last frame (a few values at 200 per second) smear the edges.
    auto quiet = levelsOf(path("quiet.mp4"));
    // An amplitude of 0.01 is -40 dB. The expected 0.2 fits a scale linear in decibels that
    // reaches 0 at -50 dB: (50 - 40) / 50. The AAC tone above fits it too: 1 - 0.45 / 50 = 0.991.
    for (std::size_t i = 4; i + 4 < quiet.size(); ++i) ASSERT_NEAR(quiet[i], 0.2f, 0.005f) << i;
}

TEST_F(Waveforms, PartialsGrowAndMatchTheFinalValues) {
    const std::string file = copy("full.mp4");
    std::vector<std::vector<float>> partials;
    auto final = waveform(fileUrl(file), 60, [&](std::vector<float> values) { partials.push_back(std::move(values)); });
    testing::settle();
    ASSERT_GE(partials.size(), 5u);
    EXPECT_LE(partials.size(), 40u);
    std::size_t previous = 0;
    for (const auto& p : partials) {
        ASSERT_EQ(p.size(), 12000u);
        // A partial already has the full length, with zeros where nothing has been read yet. The
        // tone itself never reads 0, so stripping trailing zeros leaves the measured part.
        std::size_t unpadded = p.size();
        while (unpadded > 0 && p[unpadded - 1] == 0.0f) --unpadded;
        // At least 400 new values, or two seconds of sound, per partial; the first is measured
        // from 0.
        EXPECT_GE(unpadded, previous + 400);
        EXPECT_TRUE(std::equal(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(unpadded), final.begin()));
        previous = unpadded;
    }
}

TEST_F(Waveforms, CachedByteForByteAndReusedWithoutDecoding) {
    const std::string file = copy("full.mp4");
    auto values = waveform(fileUrl(file), 60);
    auto wave = ThumbCache::waveURL(file);
    ASSERT_TRUE(wave.has_value());
    std::string bytes = fx::read_bytes(wave->string());
    // The cache file is the bare float array without a header, 4 bytes a value, so 12000 values
    // take 48000 bytes.
    ASSERT_EQ(bytes.size(), values.size() * 4);
    EXPECT_EQ(std::memcmp(bytes.data(), values.data(), bytes.size()), 0);
    // Read after the first extraction, so an unchanged count later shows that the second answer
    // needed no decoder.
    auto opened = kestrova::mediakit::decoders_opened();
    int partialCalls = 0;
    auto again = waveform(fileUrl(file), 60, [&](std::vector<float>) { ++partialCalls; });
    testing::settle();
    EXPECT_EQ(again, values);
    EXPECT_EQ(kestrova::mediakit::decoders_opened(), opened);
    EXPECT_EQ(partialCalls, 0);
}

TEST_F(Waveforms, SilenceIsCachedAndNoSoundIsNot) {
    const std::string silent = copy("silent.mp4");
    auto zeros = waveform(fileUrl(silent), 60);
    ASSERT_FALSE(zeros.empty());
    for (float v : zeros) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(ThumbCache::loadWave(silent).has_value());

    const std::string mute = copy("mute.mp4");
    EXPECT_TRUE(waveform(fileUrl(mute), 2).empty());
    // An empty result means there is no sound track, unlike the zeros of silence, and leaves no
    // file behind.
    EXPECT_FALSE(std::filesystem::exists(*ThumbCache::waveURL(mute)));
}

TEST_F(Waveforms, TwoExtractionsOfOnePathDecodeOnce) {
    const std::string file = copy("full.mp4");
    auto opened = kestrova::mediakit::decoders_opened();
    std::vector<float> a, b;
    std::atomic<int> partialsA{0}, partialsB{0};
    std::thread first([&] { a = waveform(fileUrl(file), 60, [&](std::vector<float>) { ++partialsA; }); });
    std::thread second([&] { b = waveform(fileUrl(file), 60, [&](std::vector<float>) { ++partialsB; }); });
    first.join();
    second.join();
    testing::settle();
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
    // Holds however the threads interleave: the later call either waits for the running extraction
    // or finds its result in the cache.
    EXPECT_EQ(kestrova::mediakit::decoders_opened(), opened + 1);
    EXPECT_TRUE(partialsA == 0 || partialsB == 0) << "the waiter makes no partial call";
}

TEST_F(Waveforms, WaiterReturnsAsSoonAsAnEmptyHandedHolderReleases) {
    const std::string mute = copy("mute.mp4");
    auto old = WaveInflight::waitBound();
    // With an hour's bound, a timeout cannot be what lets the waiter return.
    WaveInflight::setWaitBound(std::chrono::hours(1));
    ASSERT_TRUE(WaveInflight::begin(mute));
    // Starts non-empty, so the empty result checked below must have come from waveform().
    std::vector<float> got{1.0f};
    auto start = std::chrono::steady_clock::now();
    std::thread waiter([&] { got = waveform(fileUrl(mute), 2); });
    // Gives the waiter time to reach its wait before the entry is released.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    WaveInflight::end(mute);
    waiter.join();
    // The bound is shared by the whole process, so later tests need the old value back.
    WaveInflight::setWaitBound(old);
    EXPECT_TRUE(got.empty());
    // Released, not left to the hour-long bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST_F(Waveforms, CutFileIsReadInPartAndNotCached) {
    std::size_t whole = fx::read_bytes(path("full.mp4")).size();
    const std::string cut = copy("full.mp4", whole * 6 / 10);
    auto values = waveform(fileUrl(cut), 60);
    // 60% of the bytes should give about 7200 values; the limits are 6000 and 8400. The result is
    // not padded to 12000.
    EXPECT_GT(values.size(), 12000u * 5 / 10);
    EXPECT_LT(values.size(), 12000u * 7 / 10);
    EXPECT_FALSE(std::filesystem::exists(*ThumbCache::waveURL(cut)));
}

TEST_F(Waveforms, DamagedCacheFileIsIgnored) {
    const std::string file = copy("quiet.mp4");
    auto wave = ThumbCache::waveURL(file);
    ASSERT_TRUE(wave.has_value());
    // Three bytes cannot be a whole number of 4-byte floats, so the entry has to be rejected and
    // then replaced by the new extraction.
    ASSERT_TRUE(fx::write_bytes(wave->string(), "abc"));
    auto values = waveform(fileUrl(file), 60);
    EXPECT_NEAR(static_cast<double>(values.size()), 12000, 2);
    EXPECT_EQ(fx::read_bytes(wave->string()).size(), values.size() * 4);
}

TEST_F(Waveforms, HostilePlaylistIsNotFollowed) {
    fx::Sound wav;
    wav.file = fx::SoundFile::Wav;
    wav.seconds = 2;
    // The target is a real, readable sound, so following the playlist would give values and fail
    // the test.
    ASSERT_EQ(fx::write_sound(work.file("target.wav"), wav), "");
    const std::string playlist = work.file("clip.mp4");
    ASSERT_TRUE(fx::write_bytes(playlist, "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:2.0,\n" + work.file("target.wav") +
                                              "\n#EXT-X-ENDLIST\n"));
    EXPECT_TRUE(waveform(fileUrl(playlist), 2).empty());
    // FFmpeg takes "concat:" as a protocol prefix; here it must stay part of a plain file name,
    // which does not exist.
    EXPECT_TRUE(waveform(QUrl::fromLocalFile("concat:" + QString::fromStdString(work.file("target.wav"))), 2).empty());
}

}  // namespace
}  // namespace kestrova::editor_model
