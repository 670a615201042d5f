// One sound level for the preview and the export: the same audio clips, heard through
// the player's mixer and through the export's mix, give each side the same level, and
// that level is the source's (a mono file sounds on both sides at its own level, a
// stereo file keeps its sides).
#include "render/export/export_audio_mix.hpp"
#include "render/player/playback_mixer.hpp"

#include "support/export_fixture.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace kestrova::render::testing {
namespace {

// A 16-bit PCM WAV of `seconds` at 48 kHz: a 440 Hz tone on each channel at its peak level.
bool writeWav(const std::string& path, const std::vector<double>& peaks, double seconds) {
    constexpr int rate = 48000;
    const auto channels = static_cast<std::uint16_t>(peaks.size());
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    QByteArray data;
    auto put16 = [&](std::uint16_t v) { data.append(static_cast<char>(v & 0xFF)).append(static_cast<char>(v >> 8)); };
    auto put32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    const std::uint32_t bytes = frames * channels * 2;
    data.append("RIFF");
    put32(36 + bytes);
    data.append("WAVEfmt ");
    put32(16);
    put16(1);
    put16(channels);
    put32(rate);
    put32(rate * channels * 2);
    put16(static_cast<std::uint16_t>(channels * 2));
    put16(16);
    data.append("data");
    put32(bytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double s = std::sin(2 * std::numbers::pi * 440 * i / rate);
        for (double peak : peaks) put16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(s * peak * 32767))));
    }
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

double rms(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return v.empty() ? 0 : std::sqrt(sum / static_cast<double>(v.size()));
}

double db(double level) { return 20 * std::log10(std::max(level, 1e-12)); }

struct Sides {
    double left = 0;
    double right = 0;
};

// What the preview plays from 0.5 s to 1.5 s.
Sides previewLevel(const std::shared_ptr<const BuiltComposition>& built) {
    PlaybackMixer mixer(built);
    std::vector<float> left, right;
    std::vector<float> block(PlaybackMixer::blockFrames * 2);
    const double rate = 48000;
    for (std::size_t done = 0; done < 48000; done += PlaybackMixer::blockFrames) {
        mixer.mix(0.5 + static_cast<double>(done) / rate, PlaybackMixer::blockFrames, block.data());
        for (std::size_t i = 0; i < PlaybackMixer::blockFrames; ++i) {
            left.push_back(block[2 * i]);
            right.push_back(block[2 * i + 1]);
        }
    }
    return {rms(left), rms(right)};
}

// What export writes from 0.5 s to 1.5 s, at the export's rate.
Sides exportLevel(const std::shared_ptr<const BuiltComposition>& built) {
    constexpr int rate = 44100;
    ExportAudioMix mix(built, rate);
    EXPECT_TRUE(mix.hasAudio());
    std::vector<float> left, right;
    EXPECT_TRUE(mix.next(rate / 2, left, right).has_value());  // up to 0.5 s
    EXPECT_TRUE(mix.next(rate, left, right).has_value());
    return {rms(left), rms(right)};
}

TEST(SoundLevel, PreviewAndExportAgreeWithTheSourceForMonoAndStereo) {
    struct Case {
        const char* name;
        std::vector<double> peaks;  // per channel of the file
        Sides expected;             // RMS per side of the mix
    };
    const double r = 1 / std::numbers::sqrt2;
    const Case cases[] = {
        {"mono.wav", {0.5}, {0.5 * r, 0.5 * r}},
        {"stereo.wav", {0.5, 0.125}, {0.5 * r, 0.125 * r}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportTimeline timeline;
        ASSERT_TRUE(writeWav(timeline.path(c.name), c.peaks, 3));
        timeline.clip(timeline.item(c.name, editor_model::MediaKind::audio, 3), 0, 3);
        auto preview = buildComposition(timeline.snap, BuildOptions{false},
                                        BuildServices{std::make_shared<MediaFileProbe>(), nullptr, nullptr});
        ASSERT_TRUE(preview.has_value() && *preview);
        const auto exported = timeline.build();
        ASSERT_TRUE(exported);

        const Sides heard = previewLevel(*preview);
        const Sides written = exportLevel(exported);
        EXPECT_NEAR(db(heard.left), db(c.expected.left), 0.1);
        EXPECT_NEAR(db(heard.right), db(c.expected.right), 0.1);
        EXPECT_NEAR(db(written.left), db(heard.left), 0.1);
        EXPECT_NEAR(db(written.right), db(heard.right), 0.1);
    }
}

}  // namespace
}  // namespace kestrova::render::testing
