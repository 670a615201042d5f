#include "player_fixture.hpp"
#include "render/player/audio_ring.hpp"
#include "render/player/playback_mixer.hpp"
#include "sound_server.hpp"

#include <QAudioDevice>
#include <QMediaDevices>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kestrova::render::testing {
namespace {

// A 3 s sound file: a 440 Hz tone at half level.
const std::string& toneClip() {
    static QTemporaryDir dir;
    static const std::string path = [] {
        const std::string p = QDir(dir.path()).filePath(QStringLiteral("tone.m4a")).toStdString();
        mediakit::fixtures::Sound s;
        s.tone = mediakit::fixtures::Tone{440, 0.5, 48000, 2};
        s.seconds = 3;
        const std::string error = mediakit::fixtures::write_sound(p, s);
        if (!error.empty()) ADD_FAILURE() << "tone clip: " << error;
        return p;
    }();
    return path;
}

std::shared_ptr<const BuiltComposition> soundTimeline(const std::string& path, double start) {
    ClipTimeline timeline(path, 3);
    timeline.item.kind = MediaKind::audio;
    timeline.snap.media.last().kind = MediaKind::audio;
    timeline.clip(start, 3);
    return timeline.build();
}

std::shared_ptr<const BuiltComposition> toneTimeline(double start = 0) { return soundTimeline(toneClip(), start); }

bool seekDone(CompositionPlayer& player, double seconds) {
    std::optional<bool> finished;
    player.seek(ticksAt(seconds), [&](bool f) { finished = f; });
    return waitUntil([&] { return finished.has_value(); }) && *finished;
}

// Upward zero crossings per second of one channel.
double frequencyOf(const std::vector<float>& samples) {
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) ++crossings;
    }
    return crossings * 48000.0 / static_cast<double>(samples.size());
}

float peakOf(const std::vector<float>& samples) {
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    return peak;
}

// Mixes `seconds` of a composition from t0 and returns the left channel.
std::vector<float> mixLeft(PlaybackMixer& mixer, double t0, double seconds) {
    std::vector<float> left;
    std::vector<float> block(PlaybackMixer::blockFrames * 2);
    const auto blocks = static_cast<int>(seconds * 48000 / PlaybackMixer::blockFrames);
    for (int b = 0; b < blocks; ++b) {
        mixer.mix(t0 + b * static_cast<double>(PlaybackMixer::blockFrames) / 48000, PlaybackMixer::blockFrames,
                  block.data());
        for (std::size_t i = 0; i < PlaybackMixer::blockFrames; ++i) left.push_back(block[i * 2]);
    }
    return left;
}

// An output the test drives: its position and health are set by hand, and it keeps
// what it takes from the ring.
class FakeOutput final : public AudioOutput {
public:
    bool start() override {
        started = true;
        return true;
    }
    void stop() override { started = false; }
    std::int64_t playedFrames() const override { return played.load(); }
    std::int64_t deliveredFrames() const override { return delivered.load(); }
    bool healthy() const override { return ok.load(); }
    bool audible() const override { return true; }

    std::atomic<bool> started{false};
    std::atomic<std::int64_t> played{0};
    std::atomic<std::int64_t> delivered{0};
    std::atomic<bool> ok{true};
};

TEST(AudioRing, PassesSamplesInOrderAcrossTheWrapAndDropsDiscardedOnes) {
    AudioRing ring(4);
    const float a[] = {1, -1, 2, -2, 3, -3};
    EXPECT_EQ(ring.write(a, 3), 3u);
    float out[8] = {};
    EXPECT_EQ(ring.read(out, 2), 2u);
    EXPECT_EQ(out[2], 2);
    const float b[] = {4, -4, 5, -5, 6, -6, 7, -7};
    EXPECT_EQ(ring.write(b, 4), 3u);  // one frame still waits
    EXPECT_EQ(ring.read(out, 4), 4u);
    EXPECT_EQ((std::vector<float>(out, out + 8)), (std::vector<float>{3, -3, 4, -4, 5, -5, 6, -6}));

    ring.write(a, 2);
    ring.discardWritten();
    ring.write(b, 1);
    EXPECT_EQ(ring.read(out, 4), 1u);
    EXPECT_EQ(out[0], 4);
}

TEST(MixBlock, SumsInputsWithTheirGainsRampsAndPan) {
    AudioMix mix;
    AudioMixInput half;
    half.track = 1;
    half.gain = 0.5f;
    AudioMixInput panned;
    panned.track = 2;
    panned.pan = panGains(-1.0);
    AudioMixInput ramped;
    ramped.track = 3;
    ramped.ramps.push_back(VolumeRamp{TimeRange{MediaTime::zero(), MediaTime{600, 600}}, 0.0f, 1.0f});
    mix.inputs = {half, panned, ramped};

    std::vector<float> ones(480, 1.0f);
    const MixSourceBlock each{ones.data(), ones.data()};
    std::vector<float> l(480), r(480, 7.0f);

    struct Case {
        std::vector<MixSourceBlock> sources;
        double t0;
        float left0, right0;
    };
    const std::vector<Case> cases = {
        {{each, {}, {}}, 0, 0.5f, 0.5f},                  // gain only
        {{{}, each, {}}, 0, 1.0f, 0.0f},                  // panned hard left
        {{{}, {}, each}, 0.5, 0.5f, 0.5f},                // half way up the ramp
        {{each, each, each}, 2.0, 2.5f, 1.5f},            // all three, ramp done
        {{}, 0, 0.0f, 0.0f},                              // no sources: silence
    };
    for (const Case& c : cases) {
        mix_block(mix, c.sources, c.t0, l.size(), l.data(), r.data());
        EXPECT_NEAR(l[0], c.left0, 1e-4) << c.t0;
        EXPECT_NEAR(r[0], c.right0, 1e-4) << c.t0;
    }
}

TEST(PlaybackMixer, PlaysTheClipsToneFromWhereItIsPlaced) {
    auto built = toneTimeline(1.0);
    ASSERT_TRUE(built);
    ASSERT_TRUE(built->look && built->look->audio && !built->look->audio->inputs.empty()) << describe(*built);
    PlaybackMixer mixer(built);

    const auto before = mixLeft(mixer, 0.2, 0.5);
    EXPECT_LT(peakOf(before), 1e-4);

    const auto tone = mixLeft(mixer, 1.5, 1.0);
    EXPECT_NEAR(frequencyOf(tone), 440, 5);
    EXPECT_NEAR(peakOf(tone), 0.5, 0.05);

    // A jump back is a seek, and the tone is still there.
    const auto again = mixLeft(mixer, 1.2, 0.5);
    EXPECT_NEAR(frequencyOf(again), 440, 8);

    // After the end: silence.
    EXPECT_LT(peakOf(mixLeft(mixer, 4.1, 0.2)), 1e-6);
}

TEST(PlaybackMixer, AFileThatCannotBeOpenedIsSilentAndReportedOnce) {
    QTemporaryDir dir;
    const std::string copy = QDir(dir.path()).filePath(QStringLiteral("gone.m4a")).toStdString();
    ASSERT_TRUE(QFile::copy(QString::fromStdString(toneClip()), QString::fromStdString(copy)));
    auto built = soundTimeline(copy, 0);
    ASSERT_TRUE(built);
    std::filesystem::remove(copy);
    int reports = 0;
    PlaybackMixer mixer(built, [&](const std::string&, const std::string&) { ++reports; });
    EXPECT_LT(peakOf(mixLeft(mixer, 0.0, 0.5)), 1e-6);
    EXPECT_EQ(reports, 1);
}

TEST(AudioClock, FollowsTheCardAndFallsBackWithoutAJump) {
    auto output = std::make_shared<FakeOutput>();
    auto wall = std::make_shared<ManualClock>();
    AudioClock clock(output, wall);
    clock.setRunning(true);
    const double start = clock.now();
    output->played += 4800;  // 0.1 s heard
    wall->advance(0.3);      // the wall runs ahead: the card rules
    EXPECT_NEAR(clock.now() - start, 0.1, 1e-9);
    EXPECT_FALSE(clock.fellBack());

    // The card fails: time goes on by the wall from where it stood.
    output->ok = false;
    wall->advance(0.01);
    const double atFailure = clock.now();
    EXPECT_TRUE(clock.fellBack());
    EXPECT_LE(atFailure - start - 0.1, 1.0 / 30);
    wall->advance(0.5);
    EXPECT_NEAR(clock.now() - atFailure, 0.5, 1e-9);
}

TEST(AudioClock, AStalledCardHandsOverAfterTwoHundredMillisecondsButAPausedOneDoesNot) {
    auto output = std::make_shared<FakeOutput>();
    auto wall = std::make_shared<ManualClock>();
    AudioClock clock(output, wall);
    clock.now();
    wall->advance(1.0);  // paused: no stall
    EXPECT_FALSE((clock.now(), clock.fellBack()));

    clock.setRunning(true);
    const double start = clock.now();
    int steps = 0;
    while (!clock.fellBack() && steps < 100) {
        wall->advance(0.01);
        clock.now();
        ++steps;
    }
    EXPECT_TRUE(clock.fellBack());
    EXPECT_NEAR(steps * 0.01, AudioClock::stallLimit, 0.011);
    const double handed = clock.now();
    EXPECT_LE(handed - start, 1.0 / 30);  // no jump at the hand-over
    wall->advance(0.1);
    EXPECT_NEAR(clock.now() - handed, 0.1, 1e-9);
}

TEST(PlayerSound, PlayingFeedsTheMixToTheOutputFromThePlayhead) {
    auto output = std::make_shared<FakeOutput>();
    auto clock = std::make_shared<ManualClock>();
    CompositionPlayer player(CompositionPlayer::Options{clock, output});
    player.replaceCurrentItem(toneTimeline());
    ASSERT_TRUE(seekDone(player, 1.0));
    EXPECT_FALSE(output->started);
    player.play();
    EXPECT_TRUE(output->started);
    std::vector<float> heard(2 * 4096);
    ASSERT_TRUE(waitUntil([&] { return output->ring().writable() < PlaybackMixer::blockFrames; }));
    const std::size_t got = output->ring().read(heard.data(), 4096);
    ASSERT_EQ(got, 4096u);
    std::vector<float> left;
    for (std::size_t i = 0; i < got; ++i) left.push_back(heard[i * 2]);
    EXPECT_NEAR(frequencyOf(left), 440, 12);
    EXPECT_NEAR(peakOf(left), 0.5, 0.05);
    player.pause();
    EXPECT_FALSE(output->started);
}

TEST(PlayerSound, ASinkFailureWhilePlayingMovesToTheWallClockWithoutAJump) {
    auto output = std::make_shared<FakeOutput>();
    auto wall = std::make_shared<ManualClock>();
    auto clock = std::make_shared<AudioClock>(output, wall);
    CompositionPlayer player(CompositionPlayer::Options{clock, output});
    player.replaceCurrentItem(toneTimeline());
    ASSERT_TRUE(seekDone(player, 0.5));
    player.play();
    for (int i = 0; i < 10; ++i) {
        output->played += 1600;  // a frame's worth heard
        wall->advance(1.0 / 30);
    }
    const double before = player.currentTime();
    EXPECT_NEAR(before, 0.5 + 10.0 / 30, 1e-6);
    output->ok = false;
    const double after = player.currentTime();
    EXPECT_GE(after, before);
    EXPECT_LE(after - before, 1.0 / 30);
    wall->advance(0.25);
    EXPECT_NEAR(player.currentTime() - after, 0.25, 1e-6);
    EXPECT_TRUE(clock->fellBack());
}

// The left channel of interleaved stereo.
std::vector<float> leftOf(const std::vector<float>& interleaved) {
    std::vector<float> left;
    for (std::size_t i = 0; i + 1 < interleaved.size(); i += 2) left.push_back(interleaved[i]);
    return left;
}

// The pitch from the median distance between upward zero crossings, which a short
// gap in the sound does not move.
double pitchOf(const std::vector<float>& samples) {
    std::vector<std::size_t> periods;
    std::size_t last = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (last != 0) periods.push_back(i - last);
            last = i;
        }
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2), periods.end());
    return 48000.0 / static_cast<double>(periods[periods.size() / 2]);
}

// Frames inside runs of at least 1 ms of silence: where the card got padding
// instead of the mix.
std::size_t silentFramesOf(const std::vector<float>& samples) {
    std::size_t silent = 0, run = 0;
    for (std::size_t i = 0; i <= samples.size(); ++i) {
        if (i < samples.size() && std::abs(samples[i]) < 1e-3f) {
            ++run;
            continue;
        }
        if (run >= 48) silent += run;
        run = 0;
    }
    return silent;
}

double rmsOf(const std::vector<float>& samples) {
    double sum = 0;
    for (float s : samples) sum += static_cast<double>(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Mixes `seconds` of a composition from the start, as interleaved stereo.
std::vector<float> mixStereo(PlaybackMixer& mixer, double seconds) {
    std::vector<float> out;
    std::vector<float> block(PlaybackMixer::blockFrames * 2);
    const auto blocks = static_cast<int>(seconds * 48000 / PlaybackMixer::blockFrames);
    for (int b = 0; b < blocks; ++b) {
        mixer.mix(b * static_cast<double>(PlaybackMixer::blockFrames) / 48000, PlaybackMixer::blockFrames, block.data());
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

// Compares what the sink heard with what the player mixed. A card that runs dry
// plays silence, so the heard sound is runs of the mix between silent frames. Each
// run must go on where the one before it stopped, so that no frame was repeated or
// changed; it may start later by no more than the silence before it, since a sound
// server that ran dry may drop what came too late for the time it filled with
// silence, and by the mix's own silent frames, which cannot be told from padding.
// Where the first run starts is the sound server's business. Counts the frames of
// the mix heard; says where the heard sound first departs from the mix, empty when
// it never does.
std::string departureFromMix(const std::vector<float>& heard, const std::vector<float>& mix, std::size_t& matched) {
    constexpr float same = 2e-3f;   // well under one step of the tone between frames
    constexpr float quiet = 1e-3f;  // the tone passes zero within one frame
    const std::size_t heardFrames = heard.size() / 2, mixFrames = mix.size() / 2;
    auto silent = [&](const std::vector<float>& v, std::size_t f) {
        return std::abs(v[2 * f]) < quiet && std::abs(v[2 * f + 1]) < quiet;
    };
    // Whether heard frames [from, to) are the mix's from frame `at` on.
    auto runIsAt = [&](std::size_t from, std::size_t to, std::size_t at) {
        if (at + (to - from) > mixFrames) return false;
        for (std::size_t k = 0; k < to - from; ++k) {
            if (std::abs(heard[2 * (from + k)] - mix[2 * (at + k)]) >= same ||
                std::abs(heard[2 * (from + k) + 1] - mix[2 * (at + k) + 1]) >= same) {
                return false;
            }
        }
        return true;
    };
    matched = 0;
    std::optional<std::size_t> next;  // the mix's frame the next run must start at
    std::size_t gap = 0;              // silent frames heard since the last run
    for (std::size_t from = 0; from < heardFrames;) {
        if (silent(heard, from)) {
            ++from;
            ++gap;
            continue;
        }
        std::size_t to = from;
        while (to < heardFrames && !silent(heard, to)) ++to;
        std::optional<std::size_t> at;
        for (std::size_t m = next.value_or(0); m < mixFrames && !at; ++m) {
            if (runIsAt(from, to, m)) at = m;
            else if (next && m >= *next + gap && !silent(mix, m)) break;
        }
        if (!at) {
            std::ostringstream out;
            out << "the " << to - from << " heard frames from frame " << from << " (" << heard[2 * from] << ", "
                << heard[2 * from + 1] << ") are not the mix";
            if (next) out << " going on from its frame " << *next << " after " << gap << " silent frames";
            out << ", after " << matched << " frames of it";
            return out.str();
        }
        matched += to - from;
        next = *at + (to - from);
        from = to;
        gap = 0;
    }
    return {};
}

// Plays through Qt Multimedia's real sink into a private sound server's null sink
// and listens to the sink's monitor. main() starts the server before the application
// object when KESTROVA_TEST_SOUND_SERVER=1; without one this skips and says why.
TEST(PlayerSoundDevice, TheCardsClockDrivesPlaybackAndTheToneReachesTheSink) {
    const SoundServer* server = sharedSoundServer();
    if (server == nullptr) GTEST_SKIP() << sharedSoundServerProblem();

    const QByteArray saved = qgetenv("KESTROVA_AUDIO_OUTPUT");
    qunsetenv("KESTROVA_AUDIO_OUTPUT");
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    std::shared_ptr<AudioOutput> output = makeSystemAudioOutput();
    qputenv("KESTROVA_AUDIO_OUTPUT", saved);
    ASSERT_FALSE(device.isNull()) << "the sound server lists no output";
    EXPECT_EQ(device.id().toStdString(), SoundServer::sinkName);
    ASSERT_TRUE(output->audible());

    // The wall clock stands still: nothing but the card's position can move the
    // player's time, and a card a busy machine starves is not taken for a failed one.
    auto clock = std::make_shared<AudioClock>(output, std::make_shared<ManualClock>());
    CompositionPlayer player(CompositionPlayer::Options{clock, output});
    player.replaceCurrentItem(toneTimeline());
    ASSERT_TRUE(seekDone(player, 0.0));

    ASSERT_TRUE(server->monitor().running());
    const std::int64_t mark = server->monitor().recordedFrames();
    player.play();
    // 1.2 s of sound played, however long the machine takes to play it.
    ASSERT_TRUE(waitUntil([&] { return output->playedFrames() >= 48000 * 6 / 5; }, std::chrono::seconds(60)));
    const std::int64_t playedBefore = output->playedFrames();
    const double t = player.currentTime();
    const std::int64_t played = output->playedFrames();
    player.pause();
    waitUntil([] { return false; }, std::chrono::milliseconds(200));
    const std::vector<float> heard = server->monitor().samplesFrom(mark);

    // The card's position ran and the player kept its time.
    EXPECT_FALSE(clock->fellBack());
    EXPECT_GT(output->deliveredFrames(), 48000 / 2);
    // The player's time is the card's position when it was read.
    EXPECT_GE(t, static_cast<double>(playedBefore) / 48000 - 0.1);
    EXPECT_LE(t, static_cast<double>(played) / 48000 + 0.1);

    // What the sink played: the clip's 440 Hz at half level on both channels.
    const std::vector<float> left = leftOf(heard);
    std::vector<float> right;
    for (std::size_t i = 1; i < heard.size(); i += 2) right.push_back(heard[i]);
    const auto onset = std::find_if(left.begin(), left.end(), [](float s) { return std::abs(s) > 0.05f; });
    ASSERT_NE(onset, left.end()) << "the sink's monitor heard nothing in " << left.size() << " frames";
    const auto from = static_cast<std::size_t>(onset - left.begin()) + 4800;  // past the clip's first 100 ms
    ASSERT_GE(left.size(), from + 24000) << "less than half a second of tone reached the sink";
    const std::vector<float> window(left.begin() + static_cast<std::ptrdiff_t>(from),
                                    left.begin() + static_cast<std::ptrdiff_t>(from + 24000));
    const std::vector<float> windowRight(right.begin() + static_cast<std::ptrdiff_t>(from),
                                         right.begin() + static_cast<std::ptrdiff_t>(from + 24000));
    // Kept for a person to listen to (raw 48 kHz stereo float).
    const std::filesystem::path artifacts = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "render";
    std::filesystem::create_directories(artifacts);
    if (std::FILE* f = std::fopen((artifacts / "sound-device-monitor.f32").c_str(), "wb")) {
        std::fwrite(heard.data(), sizeof(float), heard.size(), f);
        std::fclose(f);
    }

    // A loaded machine may starve the card for a moment, which then plays padding:
    // how long is the machine's doing, not the player's. What the player owes is the
    // mix itself, every frame once and in order; pitch and level are measured on it.
    const std::size_t gaps = silentFramesOf(window);
    RecordProperty("silent_frames_in_half_second", static_cast<int>(gaps));
    PlaybackMixer reference(toneTimeline());
    std::size_t matched = 0;
    EXPECT_EQ(departureFromMix(heard, mixStereo(reference, 3.5), matched), "");
    EXPECT_GE(matched, 24000u) << "less than half a second of the mix reached the sink";
    EXPECT_NEAR(pitchOf(window), 440, 4);
    EXPECT_NEAR(pitchOf(windowRight), 440, 4);
    EXPECT_NEAR(peakOf(window), 0.5, 0.04);
    EXPECT_NEAR(peakOf(windowRight), 0.5, 0.04);
    if (gaps == 0) {
        EXPECT_NEAR(frequencyOf(window), 440, 4);
        EXPECT_NEAR(rmsOf(window), 0.5 / std::sqrt(2.0), 0.03);
        EXPECT_NEAR(rmsOf(windowRight), 0.5 / std::sqrt(2.0), 0.03);
    }
}

}  // namespace
}  // namespace kestrova::render::testing
