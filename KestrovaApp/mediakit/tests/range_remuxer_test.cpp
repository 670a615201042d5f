/*
 * Checks copying a time range of a media file into a new MPEG-4 file without encoding it again.
 * The main proof is comparing coded packets: packets_of reads them through FFmpeg directly,
 * independently of the remuxer, and the copy's bytes must equal the source's. Probing and grabbing
 * a frame then show what a player would see, which differs from what is stored when a cut starts
 * between key frames. The sources are written once for the suite, while outputs go to fresh
 * folders, so a listing shows what a success or a failure leaves behind.
 */
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/frame_grabber.hpp"
#include "mediakit/range_remuxer.hpp"

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::mediakit {
namespace {

using fixtures::Sound;
using fixtures::SoundFile;
using fixtures::Tone;
using fixtures::Video;

// The coded packets of a file's first track of one kind, in file order.
struct Packets {
    // Raw bytes of each packet, so comparing two lists shows whether the coded data was copied
    // unchanged.
    std::vector<std::string> data;
    // Runs parallel to data: key[i] belongs to data[i].
    std::vector<bool> key;
    double edit_duration = 0;  // the track's duration as a reader reports it, seconds
};

// Gives an empty result if the file cannot be opened or has no such track, so two failed reads
// would compare equal. Callers therefore assert that the packets are not empty before trusting a
// comparison.
Packets packets_of(const std::string& path, AVMediaType kind) {
    Packets out;
    AVFormatContext* ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0) return out;
    avformat_find_stream_info(ic, nullptr);
    int index = av_find_best_stream(ic, kind, -1, -1, nullptr, 0);
    // A container may not state a track's duration; edit_duration then stays 0. Otherwise it is
    // counted in the stream's time base and multiplied into seconds.
    if (index >= 0 && ic->streams[index]->duration != AV_NOPTS_VALUE) {
        out.edit_duration = static_cast<double>(ic->streams[index]->duration) * av_q2d(ic->streams[index]->time_base);
    }
    AVPacket* packet = av_packet_alloc();
    // A negative index means no track of this kind. The loop is then skipped, but the packet and
    // the file below it are still released.
    while (index >= 0 && av_read_frame(ic, packet) >= 0) {
        if (packet->stream_index == index) {
            out.data.emplace_back(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
            out.key.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
        }
        // Each successful read hands over a reference to the data, also for packets of other
        // tracks, so it is dropped on both paths.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&ic);
    return out;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the result with a written list.
    std::sort(names.begin(), names.end());
    return names;
}

// Shares read-only sources across the suite through dir and gives each test its own out folder.
class RangeRemuxerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new fixtures::TempDir();
        // 12 s at 25 frames a second, a key frame every second, with AAC sound.
        Video clip;
        clip.fps = 25;
        clip.seconds = 12;
        clip.key_frame_every = 25;
        clip.sound = Tone{};
        ASSERT_EQ(fixtures::write_video(source("clip.mp4"), clip), "");
        // Differs from the first clip only in its B frames, which make the storage order of
        // packets differ from the order in which pictures are shown.
        Video reordered = clip;
        reordered.b_frames = 2;
        ASSERT_EQ(fixtures::write_video(source("bframes.mp4"), reordered), "");
        Sound wav;
        wav.file = SoundFile::Wav;
        wav.seconds = 2;
        ASSERT_EQ(fixtures::write_sound(source("tone.wav"), wav), "");
        Sound m4a;
        m4a.seconds = 3;
        ASSERT_EQ(fixtures::write_sound(source("tone.m4a"), m4a), "");
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
    // A fatal failure here keeps the test body from running, so nothing is written when the folder
    // could not be made.
    void SetUp() override { ASSERT_FALSE(out.path().empty()); }

    static std::string source(const std::string& name) { return dir->file(name); }
    static fixtures::TempDir* dir;
    fixtures::TempDir out;  // fresh for each test, so what is left there can be listed
};
fixtures::TempDir* RangeRemuxerTest::dir = nullptr;

TEST_F(RangeRemuxerTest, WholeFileSoundCopyKeepsEveryPacket) {
    for (const std::string name : {"clip.mp4", "tone.m4a"}) {
        SCOPED_TRACE(name);
        RemuxRequest request;
        request.source = source(name);
        request.output = out.file(name + ".m4a");
        // Leaves out the picture track, so clip.mp4 yields a sound file; tone.m4a has no picture
        // to begin with.
        request.video = false;
        request.mode = 0600;
        auto done = RangeRemuxer::remux(request);
        ASSERT_TRUE(done.has_value()) << done.error().text();
        Packets want = packets_of(request.source, AVMEDIA_TYPE_AUDIO);
        Packets got = packets_of(request.output, AVMEDIA_TYPE_AUDIO);
        // Without this, two empty lists would pass as a perfect copy.
        ASSERT_FALSE(want.data.empty());
        // Equal bytes in equal order mean that nothing was encoded again, dropped or added.
        EXPECT_EQ(got.data, want.data);
        EXPECT_EQ(done->audio_packets, static_cast<std::int64_t>(want.data.size()));
        EXPECT_EQ(done->video_packets, 0);
        EXPECT_EQ(fixtures::probe(request.output).video_streams, 0);
        struct stat info {};
        ASSERT_EQ(::stat(request.output.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(RangeRemuxerTest, CutStartsAtTheKeyFrameBeforeAndPlaysFromExactlyTheStart) {
    struct Case {
        const char* name;
        double start;
        double duration;
    };
    // 3.4 s lies inside the group that starts at 3 s; 5 s is a key frame itself.
    const Case cases[] = {
        {"clip.mp4", 3.4, 2.0}, {"clip.mp4", 5.0, 4.0}, {"clip.mp4", 0.0, 1.2}, {"bframes.mp4", 3.4, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(c.start));
        RemuxRequest request;
        request.source = source(c.name);
        request.output = out.file("cut.mp4");
        request.start = c.start;
        request.duration = c.duration;
        auto done = RangeRemuxer::remux(request);
        ASSERT_TRUE(done.has_value()) << done.error().text();
        // Key frames lie on whole seconds, so the one at or before the start is its floor: 3.4
        // gives 3, and 5.0 stays 5.
        EXPECT_NEAR(done->copied_from, std::floor(c.start), 1e-6);

        // The video packets are the source's own, from the key frame at or before the start.
        Packets source_video = packets_of(request.source, AVMEDIA_TYPE_VIDEO);
        Packets cut_video = packets_of(request.output, AVMEDIA_TYPE_VIDEO);
        // Index of that key frame's packet, at one packet a frame: for a start of 3.4 s, 3 x 25 =
        // 75.
        const auto first = static_cast<std::size_t>(std::llround(std::floor(c.start) * 25));
        ASSERT_FALSE(cut_video.data.empty());
        // Keeps the comparison below inside the source list, since std::equal with three iterators
        // does not check the length of the second range.
        ASSERT_LE(first + cut_video.data.size(), source_video.data.size());
        EXPECT_TRUE(source_video.key[first]);
        EXPECT_TRUE(std::equal(cut_video.data.begin(), cut_video.data.end(), source_video.data.begin() + static_cast<std::ptrdiff_t>(first)));
        EXPECT_EQ(done->video_packets, static_cast<std::int64_t>(cut_video.data.size()));
        // Sound is copied too, and sound packets are the source's.
        Packets source_audio = packets_of(request.source, AVMEDIA_TYPE_AUDIO);
        Packets cut_audio = packets_of(request.output, AVMEDIA_TYPE_AUDIO);
        ASSERT_FALSE(cut_audio.data.empty());
        // Finding the copied packets as one unbroken run shows that none was lost or moved,
        // without fixing the packet at which the sound has to begin.
        EXPECT_NE(std::search(source_audio.data.begin(), source_audio.data.end(), cut_audio.data.begin(), cut_audio.data.end()),
                  source_audio.data.end());

        fixtures::Probe probe = fixtures::probe(request.output);
        EXPECT_EQ(probe.error, "");
        // The reported length is the requested one, although a cut at 3.4 s also stores the
        // pictures from 3.0 s on. Those are needed for decoding and must not count as playing
        // time.
        EXPECT_NEAR(probe.duration, c.duration, 0.05);

        // What a player shows first is the source's frame at the start, not the key frame.
        auto grabber = FrameGrabber::open(request.output, 1);
        ASSERT_TRUE(grabber.has_value());
        auto image = grabber->grab(0, QSize(320, 180), Tolerance::unlimited());
        ASSERT_TRUE(image.has_value());
        // For 3.4 s this is frame 85, not the stored key frame 75. Rounding is needed because 3.4
        // x 25 may come out just below 85 in floating point, and a plain cast would give 84.
        EXPECT_EQ(fixtures::frame_number(*image), static_cast<int>(std::llround(c.start * 25)));
    }
}

TEST_F(RangeRemuxerTest, SoundRangeIsTrimmedToTheRange) {
    RemuxRequest request;
    request.source = source("clip.mp4");
    request.output = out.file("sound.m4a");
    request.video = false;
    request.start = 2.5;
    request.duration = 3;
    auto done = RangeRemuxer::remux(request);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    Packets cut = packets_of(request.output, AVMEDIA_TYPE_AUDIO);
    // The track reports the trimmed length, while the packets themselves can only be kept or left
    // out whole.
    EXPECT_NEAR(cut.edit_duration, 3.0, 0.05);
    // Three seconds of 1024-sample frames at 48 kHz and a little lead-in, not the file.
    EXPECT_GT(cut.data.size(), 140u);
    // 3 x 48000 / 1024 is 140.6, so at least 141 packets are needed. The whole 12 s would be about
    // 563.
    EXPECT_LT(cut.data.size(), 150u);
}

TEST_F(RangeRemuxerTest, FailuresLeaveNothingAtTheOutput) {
    // Placed in out, not in target, so that target stays empty and any name found there comes from
    // the remuxer.
    const std::string fifo = out.file("pipe.mp4");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fixtures::TempDir target;
    struct Case {
        const char* what;
        RemuxRequest request;
        MediaErrorKind want;
    };
    // Builds a request that writes to the watched target folder. Without a duration the request
    // has no end set, which is different from a duration of 0.
    auto request = [&](const std::string& from, bool video, double start, std::optional<double> duration,
                       bool audio = true) {
        RemuxRequest r;
        r.source = from;
        r.output = target.file("out.mp4");
        r.video = video;
        r.audio = audio;
        r.start = start;
        r.duration = duration;
        return r;
    };
    // Each row expects a particular kind of error, not just a failure. The clip is 12 s long, so a
    // start at 30 s finds nothing to copy, and a length of 0 or NaN is refused with the same kind.
    const Case cases[] = {
        {"a FIFO", request(fifo, true, 0, std::nullopt), MediaErrorKind::NotRegularFile},
        {"a relative source", request("clip.mp4", true, 0, std::nullopt), MediaErrorKind::NotAbsolutePath},
        {"MPEG-4 cannot hold 16-bit PCM", request(source("tone.wav"), false, 0, std::nullopt), MediaErrorKind::CannotWrite},
        {"video asked of a sound file", request(source("tone.wav"), true, 0, std::nullopt, false), MediaErrorKind::NoVideoTrack},
        {"a range past the end", request(source("clip.mp4"), true, 30, 2.0), MediaErrorKind::CannotDecode},
        {"no length", request(source("clip.mp4"), true, 1, 0.0), MediaErrorKind::CannotDecode},
        {"a length that is not a number", request(source("clip.mp4"), true, 1, std::nan("")), MediaErrorKind::CannotDecode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto done = RangeRemuxer::remux(c.request);
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().kind, c.want);
        // The target is shared by the rows, so a file left by one row would fail here and in the
        // rows after it.
        EXPECT_EQ(names_in(target.path()), std::vector<std::string>{});
    }

    // A missing folder, and a stop request: a file already there stays as it was.
    RemuxRequest missing = request(source("clip.mp4"), true, 0, std::nullopt);
    missing.output = target.file("no/such/folder/out.mp4");
    // With the folder absent the output cannot be created, and the remuxer is expected to report
    // this, not to create the folder.
    EXPECT_EQ(RangeRemuxer::remux(missing).error().kind, MediaErrorKind::CannotWrite);

    ASSERT_TRUE(fixtures::write_bytes(target.file("out.mp4"), "earlier"));
    // Set before the call, so cancelling does not depend on how fast the copy runs.
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    auto cancelled = RangeRemuxer::remux(request(source("clip.mp4"), true, 0, std::nullopt), cancel);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind, MediaErrorKind::Cancelled);
    EXPECT_EQ(names_in(target.path()), std::vector<std::string>{"out.mp4"});
    // Checks the content as well as the name: a remuxer that emptied or overwrote the file before
    // noticing the cancel would pass a check of names alone.
    EXPECT_EQ(fixtures::read_bytes(target.file("out.mp4")), "earlier");
}

TEST_F(RangeRemuxerTest, ReplacesAnEarlierFileOnlyWhenDone) {
    const std::string path = out.file("cut.mp4");
    ASSERT_TRUE(fixtures::write_bytes(path, "earlier"));
    RemuxRequest request;
    request.source = source("clip.mp4");
    request.output = path;
    request.start = 1;
    request.duration = 1;
    ASSERT_TRUE(RangeRemuxer::remux(request).has_value());
    // One name means that the new file took the old one's place and no temporary was left beside
    // it.
    EXPECT_EQ(names_in(out.path()), std::vector<std::string>{"cut.mp4"});
    // The old content was plain text, so a length of one second shows that it has been replaced.
    EXPECT_NEAR(fixtures::probe(path).duration, 1.0, 0.05);
}


// Damaged copies of a good file: cut short, or with bytes changed inside. Each copy
// fails with an error or gives a file, and a failure leaves nothing behind.
std::vector<std::pair<std::string, std::string>> damaged(const std::string& bytes) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int percent : {5, 30, 60, 95}) {
        // Multiplying before dividing keeps the percentage exact to the byte; dividing first would
        // round the size down to whole hundreds.
        out.emplace_back("cut at " + std::to_string(percent) + "%", bytes.substr(0, bytes.size() * percent / 100));
    }
    for (int percent : {1, 20, 50, 90}) {
        std::string changed = bytes;
        const std::size_t from = changed.size() * percent / 100;
        // Changes every seventh byte in a stretch of up to 4096, which is 586 bytes when the
        // stretch is full. XOR with a non-zero value always alters a byte, and the minimum keeps
        // the loop inside a short file.
        for (std::size_t i = from; i < std::min(changed.size(), from + 4096); i += 7) changed[i] = static_cast<char>(changed[i] ^ 0x5A);
        out.emplace_back("changed from " + std::to_string(percent) + "%", changed);
    }
    return out;
}

// Tries each damaged copy twice, once whole and once as a range, because the two take different
// starts and lengths. Either outcome is accepted; what is checked is that the folder matches the
// result.
TEST_F(RangeRemuxerTest, DamagedFilesFailCleanlyOrGiveAFile) {
    const std::string good = fixtures::read_bytes(source("clip.mp4"));
    // Damaging an empty file would change nothing, and the test would then say nothing about
    // damage.
    ASSERT_FALSE(good.empty());
    fixtures::TempDir target;
    for (const auto& [what, bytes] : damaged(good)) {
        SCOPED_TRACE(what);
        const std::string path = out.file("damaged.mp4");
        ASSERT_TRUE(fixtures::write_bytes(path, bytes));
        for (const std::optional<double> duration : {std::optional<double>{}, std::optional<double>{2.0}}) {
            RemuxRequest request;
            request.source = path;
            request.output = target.file("cut.mp4");
            // Tests whether a duration is set, not its value. The range begins at 3.4 s, between
            // two key frames.
            request.start = duration ? 3.4 : 0.0;
            request.duration = duration;
            auto done = RangeRemuxer::remux(request);
            if (done.has_value()) {
                EXPECT_EQ(names_in(target.path()), std::vector<std::string>{"cut.mp4"});
                // Empties the folder again, so that a later failing copy is not blamed for a file
                // that this one made.
                std::filesystem::remove(request.output);
            } else {
                EXPECT_EQ(names_in(target.path()), std::vector<std::string>{});
            }
        }
    }
}

}  // namespace
}  // namespace kestrova::mediakit
