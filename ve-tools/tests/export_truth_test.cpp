// Exports that show what the timeline shows: timelines built by the model's
// JSON tool calls, exported with export_video, read back frame by frame and
// tone by tone. Every source frame carries its number in red (and exactly, in
// binary, across its bottom rows) and its clip in green and blue, and every
// clip's sound is its own tone, so one pixel names the clip and source time on
// screen and one window of sound names the clips heard.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/export_env.hpp"
#include "support/sequence_builder.hpp"
#include "support/tool_run.hpp"
#include "ve_core/json/value.hpp"
#include "ve_test/small_disk.hpp"
#include "ve_tools/brain_bridge.hpp"
#include "ve_tools/dispatch.hpp"
#include "ve_tools/export_ops/export_paths.hpp"

namespace ve_tools::export_ops {
namespace {

namespace fs = std::filesystem;
using testing::SequenceBuilder;
using testing::TestContext;

constexpr int W = 160;
constexpr int H = 120;
constexpr double fps = 30;

// What one source file looks like: its green and blue, and its tone.
struct Look {
    int g = 0;
    int b = 0;
    int tone = 0;
};
constexpr Look look_a{40, 200, 440};
constexpr Look look_b{200, 40, 1000};
constexpr Look look_c{120, 120, 2500};

// The first row of the frame number's bits.
constexpr int band = H - H / 8;

// The number of the source frame in `frame`, from its bits; -1 when unreadable.
int frame_number_of(const std::string& frame) {
    int n = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const auto px = testing::pixel_at(frame, W, bit * W / 8 + W / 16, (band + H) / 2);
        if (px.r < 0) return -1;
        const int lowest = std::min({px.r, px.g, px.b});
        const int highest = std::max({px.r, px.g, px.b});
        if (lowest > 200) {
            n |= 1 << bit;
        } else if (highest > 60) {
            return -1;  // a blend, or not a numbered source
        }
    }
    return n;
}

// What a frame of an export shows.
struct Seen {
    std::optional<char> clip;  // 'a', 'b', 'c', or none for black and blends
    double source = -1;        // source seconds, from the frame number
    int frame = -1;            // the source frame, exactly, from its bits
    testing::Rgb rgb;
};

Seen seen_at(const std::string& file, double t, int x = W / 2) {
    const auto frame = testing::frame_at(file, t);
    const auto px = testing::pixel_at(frame, W, x, H / 2);
    Seen s;
    s.rgb = px;
    s.frame = frame_number_of(frame);
    const auto near = [&](const Look& l) { return std::abs(px.g - l.g) < 16 && std::abs(px.b - l.b) < 16; };
    if (near(look_a)) s.clip = 'a';
    if (near(look_b)) s.clip = 'b';
    if (near(look_c)) s.clip = 'c';
    // Red is the frame number; colour conversion loses about two steps.
    if (s.clip) s.source = (px.r + 1.5) / fps;
    return s;
}

// The loudness and the frequency (from zero crossings) of a window of sound.
struct Tone {
    double rms = 0;
    double hz = 0;
};
Tone tone_at(const std::string& file, double start, double length) {
    const auto pcm = testing::run_tool("ffmpeg", {"-v", "error", "-ss", std::to_string(start), "-t",
                                                  std::to_string(length), "-i", file, "-vn", "-f", "s16le", "-ac",
                                                  "1", "-ar", "48000", "-"});
    const std::size_t n = pcm.size() / 2;
    if (n == 0 || pcm.rfind("error: ", 0) == 0) return {};
    double sum = 0;
    std::size_t crossings = 0;
    int16_t prev = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, pcm.data() + 2 * i, 2);
        sum += static_cast<double>(v) * v;
        if (i > 0 && ((prev < 0) != (v < 0))) ++crossings;
        prev = v;
    }
    const double seconds = static_cast<double>(n) / 48000.0;
    return {std::sqrt(sum / static_cast<double>(n)) / 32768.0, static_cast<double>(crossings) / (2 * seconds)};
}

// How strongly `hz` sounds in a window: the amplitude of that one frequency
// (a full-scale sine is 1), whatever else sounds with it.
double level_of(const std::string& file, double start, double length, double hz) {
    const auto pcm = testing::run_tool("ffmpeg", {"-v", "error", "-ss", std::to_string(start), "-t",
                                                  std::to_string(length), "-i", file, "-vn", "-f", "s16le", "-ac",
                                                  "1", "-ar", "48000", "-"});
    const std::size_t n = pcm.size() / 2;
    if (n < 2 || pcm.rfind("error: ", 0) == 0) return 0;
    // One bin of a Hann-windowed transform, by Goertzel's recurrence.
    const double pi = std::acos(-1.0);
    const double w = 2 * pi * hz / 48000.0;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0, weight = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, pcm.data() + 2 * i, 2);
        const double hann = 0.5 - 0.5 * std::cos(2 * pi * static_cast<double>(i) / static_cast<double>(n - 1));
        weight += hann;
        const double s0 = hann * v / 32768.0 + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    return 2 * std::sqrt(re * re + im * im) / weight;
}

double stream_seconds(const std::string& file, const std::string& kind) {
    const auto text = testing::probe(file, kind, "duration");
    return text.empty() || text.rfind("error", 0) == 0 || text == "N/A" ? -1 : std::stod(text);
}

class ExportTruth : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
            GTEST_FAIL() << "ffmpeg is missing: run tools/install-deps.sh";
        }
        auto& seq = t_.project.sequences.front();
        seq.resolution = {W, H};
        seq.frame_rate = fps;
    }

    // A numbered source of `seconds` with its tone, in the media pool as `id`.
    void media(const std::string& id, const Look& look, double seconds) {
        const auto path = dir_.path() / (id + ".mp4");
        // Below `band` each eighth of the width is one bit of the frame number,
        // white for 1.
        const auto bit = fmt::format("if(gte(Y,{}),255*mod(floor(N/pow(2,floor(X*8/W))),2),", band);
        const auto video = fmt::format("color=c=black:s={}x{}:r={},format=rgb24,geq=r='{}N)':g='{}{})':b='{}{})'", W,
                                       H, fps, bit, bit, look.g, bit, look.b);
        ASSERT_TRUE(testing::make_media(path, video, fmt::format("sine=f={}:r=48000", look.tone), seconds)) << id;
        add_to_pool(id, path, seconds, false);
    }
    // A PNG of one colour.
    void picture(const std::string& id, const std::string& colour) {
        const auto path = dir_.path() / (id + ".png");
        ASSERT_EQ(testing::run_tool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                               fmt::format("color=c={}:s={}x{}", colour, W, H), "-frames:v", "1",
                                               path.string()}),
                  "");
        add_to_pool(id, path, 0, true);
    }
    void add_to_pool(const std::string& id, const fs::path& path, double seconds, bool still) {
        auto& m = t_.project.media_pool[id];
        m.id = id;
        m.path = path.string();
        m.name = path.filename().string();
        m.duration = seconds;
        m.is_still = still;
        m.video_streams.push_back({0, W, H, still ? 0 : fps, still ? "png" : "h264"});
        if (!still) m.audio_streams.push_back({1, 1, 48000, "aac"});
    }

    // One tool call as the model makes it; its output JSON or "error: …".
    std::string call(std::string_view name, const std::string& args) {
        auto value = ve_core::json::parse_value(args);
        EXPECT_TRUE(value.has_value()) << args;
        if (!value.has_value()) return "bad fixture";
        auto ctx = t_.ctx();
        auto r = execute_tool_call(name, *value, ctx);
        if (!r.success()) return "error: " + *r.error();
        return write_tool_output_json(*r.output());
    }
    // The id of the clip an add_clip call made.
    std::string add(const std::string& media, double at, double in, double out, int track = 0) {
        const auto json = call("add_clip", fmt::format(R"({{"media_id":"{}","track_index":{},"timeline_start":{},)"
                                                       R"("clip_type":"video","source_in":{},"source_out":{}}})",
                                                       media, track, at, in, out));
        const auto at_id = json.find(R"("clip_id":")");
        EXPECT_NE(at_id, std::string::npos) << json;
        if (at_id == std::string::npos) return {};
        const auto from = at_id + 11;
        return json.substr(from, json.find('"', from) - from);
    }
    // A transition on one edge of a clip, as the model puts it there.
    std::string transition(const std::string& clip, const char* edge, const char* type, double seconds) {
        return call("add_transition",
                    fmt::format(R"({{"clip_id":"{}","edge":"{}","transition_type":"{}","duration":{}}})", clip,
                                edge, type, seconds));
    }
    std::string export_to(const std::string& file, const std::string& extra = "") {
        return call("export_video", fmt::format(R"({{"output_path":"{}"{}}})", out(file), extra));
    }
    std::string out(const std::string& name) const { return (dir_.path() / name).string(); }

    TestContext t_{SequenceBuilder().build()};
    ve_test::TempDir dir_;
    ve_test::TempDir tmp_;
    testing::ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
    testing::ScopedEnv no_fake_{"KESTROVA_FFMPEG", std::nullopt};
};

const std::string ok = R"({"type":"Ok"})";

// Checks that a moment shows `clip` at `source` seconds (within a few frames).
void expect_shows(const std::string& file, double t, char clip, double source) {
    const auto s = seen_at(file, t);
    ASSERT_TRUE(s.clip.has_value()) << "at " << t << ": nothing recognisable (" << s.rgb.r << "," << s.rgb.g << ","
                                    << s.rgb.b << ")";
    EXPECT_EQ(*s.clip, clip) << "at " << t;
    EXPECT_NEAR(s.source, source, 0.12) << "at " << t << " of clip " << clip;
}

void expect_tone(const std::string& file, double start, double length, const Look& look) {
    const auto tone = tone_at(file, start, length);
    EXPECT_GT(tone.rms, 0.05) << "silent from " << start;
    EXPECT_NEAR(tone.hz, look.tone, look.tone * 0.05) << "from " << start;
}

void expect_silence(const std::string& file, double start, double length) {
    EXPECT_LT(tone_at(file, start, length).rms, 0.01) << "sound from " << start;
}

void expect_length(const std::string& file, double seconds, bool sound) {
    EXPECT_NEAR(stream_seconds(file, "v"), seconds, 1 / fps + 0.01);
    if (sound) {
        EXPECT_NEAR(stream_seconds(file, "a"), seconds, 0.05);
    }
    EXPECT_NEAR(std::stod(testing::probe(file, "", "duration")), seconds, 0.05);
}

TEST_F(ExportTruth, StillPictureHoldsForItsWholeClip) {
    picture("pic", "yellow");
    media("a", look_a, 4);
    add("pic", 0, 0, 3);
    add("a", 3, 0, 2);
    ASSERT_EQ(export_to("still.mp4"), ok);
    const auto file = out("still.mp4");
    expect_length(file, 5, true);
    for (double t : {0.2, 1.5, 2.8}) {
        const auto px = seen_at(file, t).rgb;
        EXPECT_GT(px.r, 200) << t;
        EXPECT_GT(px.g, 200) << t;
        EXPECT_LT(px.b, 60) << t;
    }
    expect_shows(file, 3.5, 'a', 0.5);
    expect_shows(file, 4.8, 'a', 1.8);
    expect_silence(file, 0.2, 2.6);
    expect_tone(file, 3.2, 1.6, look_a);

    // A frame of the picture at any time within it is the picture.
    ASSERT_EQ(call("export_frame", fmt::format(R"({{"output_path":"{}","time":2}})", out("still.png"))), ok);
    const auto px = testing::pixel_at(testing::frame_at(out("still.png"), 0), W, W / 2, H / 2);
    EXPECT_GT(px.r, 200);
    EXPECT_LT(px.b, 60);
}

TEST_F(ExportTruth, RangedClipsGiveATransitionItsHandle) {
    media("a", look_a, 6);
    media("b", look_b, 6);
    const auto first = add("a", 0, 1, 3);
    add("b", 2, 1, 3);
    // The media's own length, not the placed part, is what a handle reaches into.
    ASSERT_NE(find_video_clip(t_.project.sequences.front(), first), nullptr);
    EXPECT_EQ(find_video_clip(t_.project.sequences.front(), first)->source_duration, 6.0);
    ASSERT_EQ(transition(first, "end", "cross_dissolve", 1), ok);
    ASSERT_EQ(export_to("handle.mp4"), ok);
    const auto file = out("handle.mp4");
    expect_length(file, 4, true);
    expect_shows(file, 1, 'a', 2);
    // Half way through the dissolve both clips show equally.
    const auto mid = seen_at(file, 2.5).rgb;
    EXPECT_NEAR(mid.g, 120, 20);
    EXPECT_NEAR(mid.b, 120, 20);
    expect_shows(file, 3.2, 'b', 2.2);
    expect_shows(file, 3.9, 'b', 2.9);
    expect_tone(file, 0.2, 1.6, look_a);
    expect_tone(file, 3.1, 0.8, look_b);
}

TEST_F(ExportTruth, TransitionWithoutAHandleIsACutAtItsPlace) {
    media("a", look_a, 4);
    media("b", look_b, 4);
    add("a", 0, 0, 4);
    const auto second = add("b", 4, 0, 2);
    ASSERT_EQ(call("add_transition", fmt::format(R"({{"clip_id":"{}","edge":"start","duration":1}})", second)), ok);
    ASSERT_EQ(export_to("cut.mp4"), ok);
    const auto file = out("cut.mp4");
    expect_length(file, 6, true);
    expect_shows(file, 3.5, 'a', 3.5);
    expect_shows(file, 4.5, 'b', 0.5);
    expect_shows(file, 5.9, 'b', 1.9);
    expect_tone(file, 0.2, 3.6, look_a);
    expect_tone(file, 4.2, 1.6, look_b);
}

// Timelines the preview plays one way and the export once played another,
// each row checked frame by frame (the exact source frame of an output frame)
// and by the tones heard in windows of its sound.
TEST_F(ExportTruth, OverlapsAndTransitionsShowAndSoundAsThePreviewPlaysThem) {
    struct Shown {
        int frame;   // of the export
        char clip;
        int source;  // frame of the clip's source
    };
    struct Heard {
        double start;
        double length;
        std::string present;  // clips whose tone sounds
        std::string absent;
    };
    struct Row {
        const char* name;
        // (media, start, source in, source out, track) per clip, in order.
        std::vector<std::tuple<std::string, double, double, double, int>> clips;
        // A cross dissolve of 1 s on clip 0's end ("end") or clip 1's start ("start").
        const char* dissolve;
        double length;
        std::vector<Shown> shown;
        std::vector<Heard> heard;
    };
    const std::vector<Row> rows = {
        // The later clip covers the earlier one's last 1.5 s, each at its own
        // source time and with its own sound.
        {"later clip over the end of the earlier",
         {{"a", 0, 0, 4, 0}, {"b", 2.5, 1, 4, 0}},
         nullptr,
         5.5,
         {{30, 'a', 30}, {70, 'a', 70}, {80, 'b', 35}, {130, 'b', 85}, {160, 'b', 115}},
         {{0.2, 1.9, "a", "b"}, {2.7, 1.1, "ab", ""}, {4.2, 1.1, "b", "a"}}},
        // A clip inside another covers it for its own length; the other goes on
        // at its own time after it.
        {"later clip inside the earlier",
         {{"a", 0, 0, 6, 0}, {"b", 2, 2, 4, 0}},
         nullptr,
         6,
         {{30, 'a', 30}, {65, 'b', 65}, {115, 'b', 115}, {125, 'a', 125}, {170, 'a', 170}},
         {{0.2, 1.6, "a", "b"}, {2.2, 1.6, "ab", ""}, {4.3, 1.4, "a", "b"}}},
        // A dissolve into the next clip reads it before its start; the sound
        // cuts where the clips meet, as the preview plays it, and the first
        // frame after the dissolve is the next clip's first.
        {"dissolve at the start of the next clip",
         {{"a", 0, 0, 3, 0}, {"b", 3, 1, 4, 0}},
         "start",
         6,
         {{45, 'a', 45}, {90, 'b', 30}, {91, 'b', 31}, {150, 'b', 90}},
         {{2.1, 0.8, "a", "b"}, {3.1, 0.8, "b", "a"}}},
        // A dissolve out of a clip runs its picture past its out point, never
        // its sound.
        {"dissolve at the end of the clip",
         {{"a", 0, 0, 3, 0}, {"b", 3, 1, 4, 0}},
         "end",
         6,
         {{45, 'a', 45}, {80, 'a', 80}, {120, 'b', 60}, {121, 'b', 61}, {170, 'b', 110}},
         {{2.1, 0.8, "a", "b"}, {3.1, 0.8, "b", "a"}}},
    };
    media("a", look_a, 8);
    media("b", look_b, 8);
    const std::map<char, Look> looks{{'a', look_a}, {'b', look_b}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        t_.project.sequences.front().video_clips.clear();
        t_.project.sequences.front().audio_clips.clear();
        std::vector<std::string> ids;
        for (const auto& [m, at, in, out_point, track] : row.clips) ids.push_back(add(m, at, in, out_point, track));
        if (row.dissolve != nullptr) {
            const bool at_end = std::string_view(row.dissolve) == "end";
            ASSERT_EQ(transition(ids[at_end ? 0 : 1], row.dissolve, "cross_dissolve", 1), ok);
        }
        const auto name = fmt::format("row-{}.mp4", &row - rows.data());
        ASSERT_EQ(export_to(name), ok);
        const auto file = out(name);
        expect_length(file, row.length, true);
        for (const auto& s : row.shown) {
            // The reader gives the first frame at or after the time asked for.
            const double t = (s.frame - 0.5) / fps;
            const auto seen = seen_at(file, t);
            EXPECT_EQ(seen.clip, s.clip) << "frame " << s.frame;
            EXPECT_EQ(seen.frame, s.source) << "frame " << s.frame;
        }
        for (const auto& h : row.heard) {
            for (char c : h.present) {
                EXPECT_GT(level_of(file, h.start, h.length, looks.at(c).tone), 0.05)
                    << c << " is not heard from " << h.start;
            }
            for (char c : h.absent) {
                EXPECT_LT(level_of(file, h.start, h.length, looks.at(c).tone), 0.01)
                    << c << " is heard from " << h.start;
            }
        }
    }
}

TEST_F(ExportTruth, FadesRampTheClipWithinItsOwnTime) {
    media("a", look_a, 6);
    const auto clip = add("a", 0, 0, 4);
    ASSERT_EQ(transition(clip, "end", "fade", 1), ok);
    ASSERT_EQ(transition(clip, "start", "fade", 1), ok);
    ASSERT_EQ(export_to("fade.mp4"), ok);
    const auto file = out("fade.mp4");
    // Not a second longer: the clip ends at its out point.
    expect_length(file, 4, true);
    EXPECT_LT(seen_at(file, 0.0).rgb.b, 30);
    EXPECT_NEAR(seen_at(file, 0.5).rgb.b, 100, 25);
    expect_shows(file, 2, 'a', 2);
    EXPECT_NEAR(seen_at(file, 3.5).rgb.b, 100, 25);
    EXPECT_LT(seen_at(file, 3.97).rgb.b, 30);
}

// A fade between two clips that meet, each with material beyond the cut,
// still ramps each clip over black, as the preview draws it: never a
// dissolve of one clip into the other.
TEST_F(ExportTruth, FadeBetweenMeetingClipsRampsEachClipOverBlack) {
    media("a", look_a, 6);
    media("b", look_b, 6);
    const auto first = add("a", 0, 1, 3);
    const auto second = add("b", 2, 1, 3);
    ASSERT_EQ(transition(first, "end", "fade", 1), ok);
    ASSERT_EQ(transition(second, "start", "fade", 1), ok);
    ASSERT_EQ(export_to("fades.mp4"), ok);
    const auto file = out("fades.mp4");
    expect_length(file, 4, true);
    expect_shows(file, 0.9, 'a', 1.9);
    // Half way down, only the first clip's colour at half strength: a
    // dissolve would mix in the second clip's green.
    const auto down = seen_at(file, 1.5).rgb;
    EXPECT_NEAR(down.b, look_a.b / 2, 25);
    EXPECT_LT(down.g, 40);
    EXPECT_LT(seen_at(file, 1.98).rgb.b, 30);
    EXPECT_LT(seen_at(file, 2.02).rgb.g, 30);
    const auto up = seen_at(file, 2.5).rgb;
    EXPECT_NEAR(up.g, look_b.g / 2, 25);
    EXPECT_LT(up.b, 40);
    expect_shows(file, 3.5, 'b', 2.5);
    expect_tone(file, 0.2, 1.6, look_a);
    expect_tone(file, 2.2, 1.6, look_b);
}

// A reversed clip's material beyond a cut runs on in its own direction:
// earlier source after its end, later source before its start.
TEST_F(ExportTruth, ReversedClipsTransitionWithTheMaterialTheyPlayTowards) {
    struct Row {
        const char* name;
        bool reverse_first;  // else the second clip plays backwards
        const char* edge;    // the transition's edge, on the reversed clip
        // Expected (time, clip, source) before and after the wipe.
        std::vector<std::tuple<double, char, double>> shown;
        // Half way through it: the source times of both clips.
        double middle;
        double middle_a;
        double middle_b;
    };
    const std::vector<Row> rows = {
        // a plays 4 → 2, then on towards 1 under b's first second.
        {"out", true, "end", {{1, 'a', 3}, {1.9, 'a', 2.1}, {3.2, 'b', 2.2}}, 2.5, 1.5, 1.5},
        // b plays 3 → 1, and its wipe in reads 4 → 3 over a's last second.
        {"in", false, "start", {{0.5, 'a', 0.5}, {2.1, 'b', 2.9}, {3, 'b', 2}}, 1.5, 1.5, 3.5},
    };
    media("a", look_a, 6);
    media("b", look_b, 6);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        t_.project.sequences.front().video_clips.clear();
        t_.project.sequences.front().audio_clips.clear();
        const auto first = row.reverse_first ? add("a", 0, 2, 4) : add("a", 0, 0, 2);
        const auto second = add("b", 2, 1, 3);
        const auto& reversed = row.reverse_first ? first : second;
        ASSERT_EQ(call("reverse_clip", fmt::format(R"({{"clip_id":"{}"}})", reversed)), ok);
        ASSERT_EQ(transition(reversed, row.edge, "wipe", 1), ok);
        const auto file = out(fmt::format("reversed-{}.mp4", row.name));
        ASSERT_EQ(export_to(fmt::format("reversed-{}.mp4", row.name)), ok);
        expect_length(file, 4, true);
        for (const auto& [t, clip, source] : row.shown) expect_shows(file, t, clip, source);
        // Half way through a wipe, one side of the picture is still the one
        // clip and the other already the next, each unmixed.
        std::map<char, double> sides;
        for (int x : {4, W - 5}) {
            const auto side = seen_at(file, row.middle, x);
            if (side.clip) sides[*side.clip] = side.source;
        }
        ASSERT_EQ(sides.size(), 2u) << "at " << row.middle;
        EXPECT_NEAR(sides['a'], row.middle_a, 0.12);
        EXPECT_NEAR(sides['b'], row.middle_b, 0.12);
    }
}

// The kind of timeline an assistant builds in one turn: trims, moves, two
// speeds, a transition, picture in picture, music at a level, a title and
// burned-in captions, each checked where it shows.
TEST_F(ExportTruth, ThirteenCallTimelineShowsEveryEdit) {
    media("a", look_a, 8);
    media("b", look_b, 8);
    media("c", look_c, 8);
    auto& pool = t_.project.media_pool;
    pool["m"] = pool["c"];
    pool["m"].id = "m";
    const auto a = add("a", 0, 0, 6);                                                                    // 1
    const auto b = add("b", 6, 1, 3);                                                                    // 2
    // Trimming the start moves the clip's start with it: 1–5 s.
    ASSERT_EQ(call("trim_clip", fmt::format(R"({{"clip_id":"{}","source_in":1,"source_out":5}})", a)), ok);  // 3
    ASSERT_EQ(call("set_speed", fmt::format(R"({{"clip_id":"{}","speed":2}})", a)), ok);                // 4: 1–3 s
    ASSERT_EQ(call("move_clip", fmt::format(R"({{"clip_id":"{}","new_timeline_start":0}})", a)), ok);  // 5: 0–2 s
    ASSERT_EQ(call("set_speed", fmt::format(R"({{"clip_id":"{}","speed":0.5}})", b)), ok);              // 6: 6–10 s
    ASSERT_EQ(call("move_clip", fmt::format(R"({{"clip_id":"{}","new_timeline_start":2}})", b)), ok);  // 7: 2–6 s
    ASSERT_EQ(call("add_transition", fmt::format(R"({{"clip_id":"{}","edge":"end","duration":0.5}})", a)), ok);  // 8
    const auto pip = add("c", 3, 2, 4, 1);                                                                // 9
    ASSERT_EQ(call("set_scale", fmt::format(R"({{"clip_id":"{}","scale":0.5}})", pip)), ok);             // 10
    EXPECT_NE(call("add_clip", R"({"media_id":"m","track_index":0,"timeline_start":5,"clip_type":"audio",)"
                               R"("source_in":0,"source_out":1})")
                  .find("ClipId"),
              std::string::npos);  // 11
    const auto music = t_.project.sequences.front().audio_clips.back().id;
    ASSERT_EQ(call("set_volume", fmt::format(R"({{"clip_id":"{}","volume":0.25}})", music)).rfind("error", 0),
              std::string::npos);  // 12
    EXPECT_NE(call("add_text", R"({"track_index":0,"timeline_start":0,"duration":0.5,"text":"Hi","font_size":20})")
                  .find("ClipId"),
              std::string::npos);  // 13
    const auto& seq = t_.project.sequences.front();
    ASSERT_EQ(seq.duration(), 6.0) << testing::project_json(t_.project);

    const std::string captions =
        "[Script Info]\\nScriptType: v4.00+\\nPlayResX: 160\\nPlayResY: 120\\n\\n[V4+ Styles]\\nFormat: Name, "
        "Fontname, Fontsize, PrimaryColour, BorderStyle, Outline, Shadow, Alignment, MarginV\\nStyle: "
        "Default,Sans,24,&H00FFFFFF,1,0,0,8,2\\n\\n[Events]\\nFormat: Layer, Start, End, Style, Text\\nDialogue: "
        "0,0:00:01.50,0:00:02.50,Default,WWWWWWWWWWWW\\n";
    ASSERT_EQ(export_to("thirteen.mp4", fmt::format(R"(,"caption_ass":"{}")", captions)), ok);
    const auto file = out("thirteen.mp4");
    expect_length(file, 6, true);
    expect_shows(file, 1, 'a', 3);  // twice as fast from source 1
    expect_shows(file, 2.7, 'b', 1.35);
    expect_shows(file, 5.8, 'b', 2.9);  // half as fast from source 1
    const auto pip_frame = testing::frame_at(file, 3.5);
    const auto centre = testing::pixel_at(pip_frame, W, W / 2, H / 2);
    EXPECT_NEAR(centre.g, look_c.g, 16);
    EXPECT_NEAR(centre.b, look_c.b, 16);
    EXPECT_NEAR(testing::pixel_at(pip_frame, W, 5, 5).g, look_b.g, 16);  // the clip below shows around it

    // The captions: white at the top while they show, the clip's own colour after.
    const auto whitest = [&](double t) {
        const auto frame = testing::frame_at(file, t);
        int best = 0;
        for (int y = 2; y < 30; ++y) {
            for (int x = 0; x < W; ++x) {
                const auto p = testing::pixel_at(frame, W, x, y);
                best = std::max(best, std::min({p.r, p.g, p.b}));
            }
        }
        return best;
    };
    EXPECT_GT(whitest(2), 200);
    EXPECT_LT(whitest(4), 120);

    expect_tone(file, 0.6, 0.8, look_a);
    expect_tone(file, 2.6, 0.35, look_b);
    const auto with_music = tone_at(file, 5.2, 0.6);
    const auto without = tone_at(file, 4.2, 0.6);  // b and c
    EXPECT_GT(with_music.rms, 0.05);
    EXPECT_GT(without.rms, 0.05);
}

// A request the export cannot fulfil fails with its reason, and the file
// already at the target stays as it was.
TEST_F(ExportTruth, ShortOrEmptyResultsFailAndKeepTheTarget) {
    media("a", look_a, 3);
    add("a", 0, 0, 2);
    const auto target = dir_.write("kept.mp4", "old bytes");
    const auto attempt = [&](const std::string& extra) { return export_to("kept.mp4", extra); };
    EXPECT_EQ(attempt(R"(,"range_start":3,"range_end":4)"), "error: Export range is outside the timeline");
    EXPECT_EQ(attempt(R"(,"range_start":1,"range_end":2.5)"), "error: Export range is outside the timeline");
    EXPECT_EQ(attempt(R"(,"range_start":2)"), "error: Export range is outside the timeline");
    {
        testing::RecordingFfmpeg silent("exit 0");
        EXPECT_EQ(attempt(""), "error: FFmpeg produced no usable output: the file is empty");
    }
    {
        // Writes something, then its check finds nothing in it.
        testing::RecordingFfmpeg junk(R"(for last; do :; done; case "$last" in file:*) printf junk > "${last#file:}";; esac)");
        EXPECT_EQ(attempt(""), "error: FFmpeg produced no usable output: it has no picture");
    }
    EXPECT_EQ(testing::read_file(target), "old bytes");
    EXPECT_EQ(testing::folder_entries(dir_.path()).size(), 2u);  // a.mp4 and kept.mp4
    EXPECT_TRUE(testing::folder_entries(tmp_.path()).empty());

    // A range inside the timeline gives exactly that range.
    ASSERT_EQ(attempt(R"(,"range_start":0.5,"range_end":1.5)"), ok);
    expect_length(target.string(), 1, true);
    expect_shows(target.string(), 0.5, 'a', 1);
}

// The sound export lasts as long as the timeline, like the video export's
// sound, and a file that falls short of the range never replaces the target.
TEST_F(ExportTruth, SoundExportLastsItsRangeOrFails) {
    media("a", look_a, 3);
    picture("pic", "yellow");
    add("a", 0, 0, 2);
    add("pic", 2, 0, 1);
    const auto target = dir_.write("kept.m4a", "old bytes");
    const auto export_sound = [&](const std::string& extra) {
        return call("export_audio", fmt::format(R"({{"output_path":"{}"{}}})", target.string(), extra));
    };
    EXPECT_EQ(export_sound(R"(,"range_start":3)"), "error: Export range is outside the timeline");
    EXPECT_EQ(export_sound(R"(,"range_start":1,"range_end":3.5)"), "error: Export range is outside the timeline");
    {
        // An ffmpeg that stops writing after one second and still says it
        // succeeded.
        testing::RecordingFfmpeg short_run(
            R"(n=$#; i=1; for a; do [ $i -lt $n ] && set -- "$@" "$a"; last=$a; i=$((i+1)); done; shift $n; )"
            R"(exec ffmpeg "$@" -t 1 "$last")");
        const auto r = export_sound("");
        EXPECT_EQ(r.rfind("error: FFmpeg produced no usable output: it lasts 1.", 0), 0u) << r;
        EXPECT_NE(r.find("instead of 3.00 s"), std::string::npos) << r;
    }
    EXPECT_EQ(testing::read_file(target), "old bytes");

    ASSERT_EQ(export_sound(""), ok);
    EXPECT_NEAR(stream_seconds(target.string(), "a"), 3, 0.05);
    expect_tone(target.string(), 0.2, 1.6, look_a);
    expect_silence(target.string(), 2.2, 0.6);
    ASSERT_EQ(export_sound(R"(,"range_start":1.5,"range_end":2.5)"), ok);
    EXPECT_NEAR(stream_seconds(target.string(), "a"), 1, 0.05);
    expect_tone(target.string(), 0.1, 0.3, look_a);
    expect_silence(target.string(), 0.6, 0.3);
}

// A full disk ends the export with the cause in its text, not ffmpeg's
// statistics, and leaves nothing on that disk (ve_test::on_small_disk: a tmpfs
// of 8 KiB, or where the system allows no mount namespace, a file-size limit).
TEST_F(ExportTruth, AFullDiskIsNamedAsTheCause) {
    media("a", look_a, 3);
    add("a", 0, 0, 3);
    const auto disk = dir_.path() / "disk";
    fs::create_directories(disk);
    const auto run = ve_test::on_small_disk(disk, 8192, [&] {
        return export_to("disk/full.mp4") + fmt::format("\n{}", testing::folder_entries(disk).size());
    });
    ASSERT_NE(run.disk, ve_test::SmallDisk::NotRun);
    std::cout << "[ disk     ] " << (run.disk == ve_test::SmallDisk::Tmpfs ? "tmpfs" : "file size limit") << "\n";
    EXPECT_EQ(run.text, (run.disk == ve_test::SmallDisk::Tmpfs
                             ? "error: FFmpeg export failed: the disk is full (No space left on device)"
                             : "error: FFmpeg export failed: the file is larger than the system allows (File too large)") +
                            std::string("\n0"));
    EXPECT_TRUE(testing::folder_entries(tmp_.path()).empty());
}

// A "q" waiting on the program's standard input once ended ffmpeg early;
// the export now never reads it.
TEST_F(ExportTruth, StandardInputNeverReachesFfmpeg) {
    media("a", look_a, 3);
    add("a", 0, 0, 3);
    std::string result;
    {
        testing::StandardInput keys("q\nq\nq\n");
        result = export_to("stdin.mp4");
    }
    ASSERT_EQ(result, ok);
    expect_length(out("stdin.mp4"), 3, true);
}

TEST_F(ExportTruth, BadSourcesAndCaptionsFailBeforeAnyRun) {
    media("a", look_a, 2);
    add("a", 0, 0, 2);
    testing::RecordingFfmpeg ffmpeg;
    const auto missing = (dir_.path() / "gone.mp4").string();
    t_.project.media_pool["a"].path = missing;
    EXPECT_EQ(export_to("x.mp4", R"(,"caption_ass":"[Script Info]\n")"), "error: Media file not found: " + missing);
    t_.project.media_pool["a"].path = (dir_.path() / "a.mp4").string();
    EXPECT_EQ(export_to("x.mp4", R"(,"caption_ass":"1\n00:00:01,000 --> 00:00:02,000\nHello\n")"),
              "error: Captions are not an ASS script");
    EXPECT_TRUE(ffmpeg.calls().empty());
    EXPECT_FALSE(fs::exists(out("x.mp4")));
}

bool process_gone(pid_t pid) {
    if (::kill(pid, 0) != 0) return true;
    // A zombie nobody reaped yet is gone too.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || (close + 2 < text.size() && text[close + 2] == 'Z');
}

TEST_F(ExportTruth, KilledEditorLeavesNoFfmpegAndItsFilesGoNextTime) {
    media("a", look_a, 2);
    add("a", 0, 0, 2);
    const auto pid_file = dir_.path() / "ffmpeg.pid";
    const auto script = dir_.write("slow-ffmpeg", "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\nexec sleep 30\n");
    fs::permissions(script, fs::perms::owner_all);

    const pid_t editor = ::fork();
    ASSERT_GE(editor, 0);
    if (editor == 0) {
        ::setenv("KESTROVA_FFMPEG", script.c_str(), 1);
        export_to("killed.mp4");
        ::_exit(0);
    }
    std::string ffmpeg_pid;
    for (int i = 0; i < 500 && ffmpeg_pid.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(pid_file);
        std::getline(in, ffmpeg_pid);
    }
    ASSERT_FALSE(ffmpeg_pid.empty());
    ASSERT_EQ(::kill(editor, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(editor, &status, 0), editor);
    const pid_t ffmpeg = std::stoi(ffmpeg_pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!process_gone(ffmpeg) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(process_gone(ffmpeg));

    // What the killed run left: its temporary output and its work folder.
    const auto left = [&] {
        std::size_t n = 0;
        for (const auto& name : testing::folder_entries(dir_.path())) n += name.find(".kestrova-") != std::string::npos;
        return n + testing::folder_entries(tmp_.path()).size();
    };
    EXPECT_EQ(left(), 2u);
    // Another process's live files are not touched.
    const auto live = dir_.write(fmt::format(".other.mp4{}{}-AbCdEf.mp4", temporary_output_mark, ::getpid()), "x");
    ASSERT_EQ(export_to("next.mp4"), ok);
    EXPECT_TRUE(fs::exists(live));
    fs::remove(live);
    EXPECT_EQ(left(), 0u);
}

}  // namespace
}  // namespace ve_tools::export_ops
