/*
 * Checks the video file writer by writing short clips into a temporary folder and reading them
 * back. Most tests take settings from small(), create a writer, write numbered pictures and
 * finish, then examine the result with a probe, a frame grabber, a decoder or stat. Folder
 * listings show what lies beside the target: a hidden temporary while a writer is open, and
 * nothing after one is refused, cancelled or dropped. The conversion of frame rates to fractions
 * is tested on its own, without a file.
 */
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include "mediakit/frame_grabber.hpp"
#include "mediakit/media_file.hpp"
#include "mediakit/video_file_writer.hpp"
#include "ve_test/child_processes.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace kestrova::mediakit {
namespace {

// Lists hidden files too, which is how the tests see a writer's temporary. A directory iterator
// has no fixed order, so the names are sorted to compare with a fixed list.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Settings that create() accepts as they stand; tests change one field at a time from here. The
// container is left at its default.
VideoWriterSettings small(const std::string& path, FrameRate rate = {30, 1}) {
    VideoWriterSettings s;
    s.path = path;
    s.width = 320;
    s.height = 180;
    s.rate = rate;
    s.crf = 16;
    s.preset = "veryfast";
    s.key_frame_seconds = 1;
    return s;
}

TEST(FrameRateFraction, KeepsSmallDenominatorsAndApproximatesTheRest) {
    struct Case {
        std::int64_t num, den;
        std::optional<FrameRate> want;
    };
    // A fraction is reduced but otherwise kept: 60/2 becomes 30/1, while 2997/100 stays and is not
    // turned into the nearby 30000/1001. A zero or negative rate and a zero denominator give no
    // rate.
    const Case cases[] = {
        {30000, 1001, FrameRate{30000, 1001}}, {60, 2, FrameRate{30, 1}},        {25, 2, FrameRate{25, 2}},
        {24000, 1001, FrameRate{24000, 1001}}, {2997, 100, FrameRate{2997, 100}}, {0, 1, std::nullopt},
        {30, 0, std::nullopt},                 {-30, 1, std::nullopt},
        // 90000 ticks a second, 3003 a frame: the same NTSC rate.
        {90000, 3003, FrameRate{30000, 1001}},
    };
    for (const Case& c : cases) EXPECT_EQ(frame_rate_fraction(c.num, c.den), c.want) << c.num << "/" << c.den;
    EXPECT_EQ(frame_rate_fraction(12.5), (FrameRate{25, 2}));
    // The double is only the nearest value to 30000/1001, so the exact fraction has to be
    // recovered from it.
    EXPECT_EQ(frame_rate_fraction(30000.0 / 1001.0), (FrameRate{30000, 1001}));
    EXPECT_EQ(frame_rate_fraction(std::nan("")), std::nullopt);
}

TEST(VideoFileWriterTest, WritesH264InQuickTimeAtTheGivenRateAndAppearsOnlyWhenFinished) {
    fixtures::TempDir dir;
    const std::string target = dir.file("out.mov");
    auto writer = VideoFileWriter::create(small(target, {30000, 1001}));
    ASSERT_TRUE(writer.has_value()) << writer.error().text();
    for (int i = 0; i < 45; ++i) {
        // The pictures are twice the file's width and height, so the writer has to scale them to
        // 320 x 180.
        ASSERT_TRUE(writer->write(fixtures::numbered_picture(i, {640, 360})).has_value());
    }
    // Until finish() the target must not exist; the only entry is a temporary whose name starts
    // with a dot.
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_EQ(names_in(dir.path()).size(), 1u);
    EXPECT_EQ(names_in(dir.path())[0].front(), '.');
    ASSERT_TRUE(writer->finish().has_value());
    // A second finish() succeeds and changes nothing, so callers may repeat it.
    EXPECT_TRUE(writer->finish().has_value());
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.mov"});

    fixtures::Probe p = fixtures::probe(target);
    ASSERT_EQ(p.error, "");
    EXPECT_NE(p.format.find("mov"), std::string::npos);
    EXPECT_EQ(p.video_codec, "h264");
    EXPECT_EQ(p.audio_streams, 0);
    EXPECT_EQ(p.width, 320);
    EXPECT_EQ(p.height, 180);
    EXPECT_EQ(p.pixel_format, "yuv420p");
    EXPECT_EQ(p.packets, 45);
    EXPECT_EQ(static_cast<double>(p.rate_num) / p.rate_den, 30000.0 / 1001.0);
    // 45 frames of 1001/30000 s last 1.5015 s. With a key frame at least every second, that needs
    // two of them.
    EXPECT_NEAR(p.duration, 45 * 1001.0 / 30000.0, 1e-3);
    EXPECT_GE(p.key_packets, 2);  // one a second at least

    auto grabber = FrameGrabber::open(target);
    ASSERT_TRUE(grabber.has_value());
    for (int i : {0, 17, 44}) {
        // Frame i starts at i * 1001 / 30000 s, so frame 17 is asked for at about 0.5672 s. The
        // number read from its stripes shows that the pictures kept their order and times.
        auto image = grabber->grab(i * 1001.0 / 30000.0, {320, 180}, {0.001, 0.001});
        ASSERT_TRUE(image.has_value()) << i;
        EXPECT_EQ(fixtures::frame_number(*image), i);
    }
}

TEST(VideoFileWriterTest, WritesMpeg4AndTakesDecodedFramesOfAnySize) {
    fixtures::TempDir dir;
    auto settings = small(dir.file("out.mp4"));
    settings.container = VideoContainer::Mpeg4;
    auto writer = VideoFileWriter::create(settings);
    ASSERT_TRUE(writer.has_value());
    QImage big = fixtures::numbered_picture(7, {1280, 720});
    // One picture written three times still makes three frames, which at 30 a second last 0.1 s.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->write(big).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    fixtures::Probe p = fixtures::probe(settings.path);
    EXPECT_NE(p.format.find("mp4"), std::string::npos);
    EXPECT_EQ(p.packets, 3);
    EXPECT_NEAR(p.duration, 0.1, 1e-3);
}

// A decoder's picture handed over as it is: its planes are encoded, not the captions,
// field order or colour tags it came with.
TEST(VideoFileWriterTest, TakesDecodedPicturesWithoutWhatTheyCarry) {
    fixtures::TempDir dir;
    auto settings = small(dir.file("plain.mp4"));
    settings.container = VideoContainer::Mpeg4;
    auto writer = VideoFileWriter::create(settings);
    ASSERT_TRUE(writer.has_value());
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->width = 320;
    frame->height = 180;
    frame->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int p = 0; p < 3; ++p) {
        // In 4:2:0 the two chroma planes have half the rows of luma, 90 against 180. Sizes use
        // linesize rather than the width because rows may be padded. Chroma at 128 is neutral, so
        // the picture is plain grey.
        std::memset(frame->data[p], p == 0 ? 120 : 128, static_cast<std::size_t>(frame->linesize[p]) * (p == 0 ? 180 : 90));
    }
    // These tags contradict what the file should say: the checks below expect BT.709 and
    // progressive pictures.
    frame->colorspace = AVCOL_SPC_SMPTE170M;
    frame->interlaced_frame = 1;
    frame->top_field_first = 1;
    AVFrameSideData* cc = av_frame_new_side_data(frame.get(), AV_FRAME_DATA_A53_CC, 3);
    ASSERT_NE(cc, nullptr);
    const std::uint8_t triple[3] = {0xfc, 0x94, 0x2c};
    std::memcpy(cc->data, triple, 3);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(writer->write(*frame).has_value());
    ASSERT_TRUE(writer->finish().has_value());

    auto file = MediaFile::open(settings.path);
    ASSERT_TRUE(file.has_value());
    const int index = file->first_video_stream();
    const AVCodecParameters* par = file->context()->streams[index]->codecpar;
    EXPECT_EQ(par->color_space, AVCOL_SPC_BT709);
    EXPECT_TRUE(par->field_order == AV_FIELD_PROGRESSIVE || par->field_order == AV_FIELD_UNKNOWN);
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(avcodec_find_decoder(par->codec_id)), [](AVCodecContext* c) { avcodec_free_context(&c); });
    // The parameters carry the codec's extra data, where MP4 keeps the H.264 headers, so they must
    // be copied before the decoder is opened.
    ASSERT_EQ(avcodec_parameters_to_context(decoder.get(), par), 0);
    ASSERT_EQ(avcodec_open2(decoder.get(), decoder->codec, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    int decoded = 0;
    int captioned = 0;
    const auto drain = [&] {
        // The frame that was the writer's input is reused for output. avcodec_receive_frame drops
        // its old contents first, so captions found here come from the file and not from the setup
        // above.
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            ++decoded;
            if (av_frame_get_side_data(frame.get(), AV_FRAME_DATA_A53_CC) != nullptr) ++captioned;
            EXPECT_EQ(frame->interlaced_frame, 0);
        }
    };
    while (av_read_frame(file->context(), packet) >= 0) {
        if (packet->stream_index == index) avcodec_send_packet(decoder.get(), packet);
        av_packet_unref(packet);
        drain();
    }
    // A null packet tells the decoder that the input has ended, so that it releases pictures it
    // still holds; without it the count could fall short of 10.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    av_packet_free(&packet);
    EXPECT_EQ(decoded, 10);
    EXPECT_EQ(captioned, 0);
}

TEST(VideoFileWriterTest, CancelledOrDroppedWritersLeaveNothing) {
    fixtures::TempDir dir;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    {
        // The writer shares this flag with the test. Once it is set, the next write() reports
        // Cancelled and finish() fails too, so no target appears. The block ends the writer's life
        // before the folder is checked.
        auto writer = VideoFileWriter::create(small(dir.file("a.mov")), cancel);
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->write(fixtures::numbered_picture(1, {320, 180})).has_value());
        cancel->store(true);
        auto written = writer->write(fixtures::numbered_picture(2, {320, 180}));
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().kind, MediaErrorKind::Cancelled);
        EXPECT_FALSE(writer->finish().has_value());
    }
    {
        // This writer is neither cancelled nor finished; its destructor alone has to remove the
        // temporary.
        auto writer = VideoFileWriter::create(small(dir.file("b.mov")));
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->write(fixtures::numbered_picture(1, {320, 180})).has_value());
    }
    EXPECT_TRUE(names_in(dir.path()).empty());
}

// What a killed writer left beside its target is removed by the next writer in that
// folder; the temporaries of live processes stay.
TEST(VideoFileWriterTest, TemporariesOfWritersThatAreGoneAreSweptNextTime) {
    fixtures::TempDir dir;
    const pid_t gone = ve_test::gone_process_id();
    const auto plant = [&](const std::string& name) {
        std::ofstream(dir.file(name)) << "half a file";
        return name;
    };
    // The process id in the name decides: the first belongs to a process that has ended, the
    // second to this running test. The third has no id, so nothing shows its owner is gone and it
    // must stay.
    const auto orphan = plant(".a.mov.kestrova-" + std::to_string(gone) + "-AbCdEf.part");
    const auto live = plant(".b.mov.kestrova-" + std::to_string(::getpid()) + "-AbCdEf.part");
    const auto other = plant(".c.mov.XXXXXX.part");

    auto writer = VideoFileWriter::create(small(dir.file("new.mov")));
    ASSERT_TRUE(writer.has_value());
    // Listed while the writer is still open, so the sweep must have happened in create(), not in
    // finish().
    std::vector<std::string> names = names_in(dir.path());
    EXPECT_EQ(std::count(names.begin(), names.end(), orphan), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), live), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), other), 1);
    // The writer's own temporary names this process.
    const std::string own = ".new.mov.kestrova-" + std::to_string(::getpid()) + "-";
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [&](const std::string& n) { return n.rfind(own, 0) == 0; }), 1);
    ASSERT_TRUE(writer->write(fixtures::numbered_picture(0, {320, 180})).has_value());
    ASSERT_TRUE(writer->finish().has_value());
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{live, other, "new.mov"}));
}

TEST(VideoFileWriterTest, FinishedFileHasTheModeANewFileGetsOrTheOneItReplaced) {
    fixtures::TempDir dir;
    // A fixed mask makes the expected modes independent of the environment. A new file gets 0666
    // less the mask: 0644 under 022, and 0600 under 077.
    const mode_t old_mask = ::umask(022);
    const auto mode_after_writing = [&](const std::string& target) {
        auto writer = VideoFileWriter::create(small(target));
        EXPECT_TRUE(writer.has_value());
        // EXPECT checks do not leave the lambda, and ASSERT cannot be used where a value is
        // returned, so a missing writer is handled by hand. Mode 0 matches none of the expected
        // ones.
        if (!writer.has_value()) return mode_t{0};
        EXPECT_TRUE(writer->write(fixtures::numbered_picture(0, {320, 180})).has_value());
        EXPECT_TRUE(writer->finish().has_value());
        struct stat st {};
        EXPECT_EQ(::stat(target.c_str(), &st), 0);
        // Drops the file type bits of st_mode and keeps the permission bits.
        return static_cast<mode_t>(st.st_mode & 07777);
    };
    EXPECT_EQ(mode_after_writing(dir.file("new.mov")), 0644);
    // Overwritten twice: first a file of the usual mode, then a private one.
    EXPECT_EQ(mode_after_writing(dir.file("new.mov")), 0644);
    // 0640 differs from the 0644 that the mask would give, so finding it again shows the mode came
    // from the replaced file.
    ASSERT_EQ(::chmod(dir.file("new.mov").c_str(), 0640), 0);
    EXPECT_EQ(mode_after_writing(dir.file("new.mov")), 0640);
    ::umask(077);
    EXPECT_EQ(mode_after_writing(dir.file("private.mov")), 0600);
    ::umask(old_mask);
}

TEST(VideoFileWriterTest, RefusesSettingsItCannotWrite) {
    fixtures::TempDir dir;
    struct Case {
        const char* what;
        VideoWriterSettings settings;
        MediaErrorKind kind;
    };
    std::vector<Case> cases;
    // Each case breaks one field of otherwise valid settings, so the error can only come from that
    // field.
    auto with = [&](const char* what, auto change, MediaErrorKind kind) {
        VideoWriterSettings s = small(dir.file("x.mov"));
        change(s);
        cases.push_back({what, s, kind});
    };
    // 4:2:0 chroma has half the width, which 321 does not divide into evenly.
    with("odd width", [](auto& s) { s.width = 321; }, MediaErrorKind::CannotEncode);
    with("zero height", [](auto& s) { s.height = 0; }, MediaErrorKind::CannotEncode);
    with("huge", [](auto& s) { s.width = 100000; }, MediaErrorKind::CannotEncode);
    with("no rate", [](auto& s) { s.rate = {0, 1}; }, MediaErrorKind::CannotEncode);
    // x264's scale for 8-bit video ends at 51.
    with("bad crf", [](auto& s) { s.crf = 99; }, MediaErrorKind::CannotEncode);
    with("unknown preset", [](auto& s) { s.preset = "warp"; }, MediaErrorKind::CannotEncode);
    with("relative path", [](auto& s) { s.path = "x.mov"; }, MediaErrorKind::NotAbsolutePath);
    // The folder "none" is not created for the writer; the path is absolute, so the error is
    // CannotWrite and not NotAbsolutePath.
    with("missing folder", [&](auto& s) { s.path = dir.file("none/x.mov"); }, MediaErrorKind::CannotWrite);
    for (const Case& c : cases) {
        auto writer = VideoFileWriter::create(c.settings);
        ASSERT_FALSE(writer.has_value()) << c.what;
        EXPECT_EQ(writer.error().kind, c.kind) << c.what;
    }
    // A refused create() must not leave a temporary behind either.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

}  // namespace
}  // namespace kestrova::mediakit
