// "Create review link" through the real path: the editor's cut is built for export,
// encoded as the review proxy and shared.
#include "review_test_support.hpp"

#include "media_fixtures.hpp"
#include "render/builder/media_file_probe.hpp"
#include "versions/review/review_controller.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace kestrova::versions::testing {
namespace {

using shell::test::answer;

TEST(ProxyPlanTest, FitsWithinHdReadyAtLevelThreeTwo) {
    struct Case {
        render::ProjectFormat format;
        int width, height, rateNum, rateDen;
    };
    // Sizes are fitted into 1280x720 with their shape kept, then made even: 1080x1920 scales by
    // 720/1920 to 405x720 and becomes 404x720, while 1001x501 already fits and just loses its odd
    // pixels. 120 frames a second are capped at 60, and 29.97 becomes the exact fraction
    // 30000/1001.
    const std::vector<Case> cases{
        {{1920, 1080, 30}, 1280, 720, 30, 1},
        {{3840, 2160, 120}, 1280, 720, 60, 1},
        {{1080, 1920, 29.97}, 404, 720, 30000, 1001},
        {{640, 360, 25}, 640, 360, 25, 1},  // never upscaled
        {{1001, 501, 24}, 1000, 500, 24, 1},  // even sides
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format.width);
        const auto plan = proxyPlan(c.format);
        EXPECT_EQ(plan.width, c.width);
        EXPECT_EQ(plan.height, c.height);
        EXPECT_EQ(plan.rate, (mediakit::FrameRate{c.rateNum, c.rateDen}));
        EXPECT_EQ(plan.codec, mediakit::VideoCodec::H264);
        EXPECT_EQ(plan.container, mediakit::VideoContainer::Mpeg4);
        EXPECT_EQ(plan.crf, 23);
        // Level 3.2 is written as 32, ten times its number.
        EXPECT_EQ(plan.h264Level, 32);
        const auto settings = render::writerSettings(plan, "/tmp/x.mp4");
        EXPECT_TRUE(settings.faststart);
        EXPECT_EQ(settings.h264_level, 32);
    }
}

// The defaults match no expected value, so a file that can't be opened fails the checks instead of
// passing them.
struct Probed {
    int width = 0, height = 0, profile = 0, level = 0;
    bool aacLc = false;
    bool indexFirst = false;
};

Probed probe(const std::string& path) {
    Probed p;
    AVFormatContext* fmt = nullptr;
    // On failure avformat_open_input frees the context itself, so there is nothing to close here.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return p;
    // Reads some packets to fill in stream parameters that the container header may lack.
    avformat_find_stream_info(fmt, nullptr);
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        if (par->codec_id == AV_CODEC_ID_H264) {
            p.width = par->width;
            p.height = par->height;
            p.profile = par->profile;
            p.level = par->level;
        }
        // Accepts just stereo AAC-LC at 44.1 kHz; a track that differs in one of these leaves the
        // flag false.
        if (par->codec_id == AV_CODEC_ID_AAC && par->profile == FF_PROFILE_AAC_LOW && par->ch_layout.nb_channels == 2 &&
            par->sample_rate == 44100) {
            p.aacLc = true;
        }
    }
    avformat_close_input(&fmt);
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Compares the first place of each box name in the raw bytes. With the index ("moov") ahead of
    // the media data ("mdat") a player can start before it has the whole file. A missing "moov"
    // gives npos, the largest value, and so false.
    p.indexFirst = bytes.find("moov") < bytes.find("mdat");
    return p;
}

class ProxyExportTest : public ReviewHostTest {};

// Takes a generated clip through export, encoding and sharing, then inspects the file left on disk
// and its removal on stop.
TEST_F(ProxyExportTest, CreateReviewLinkExportsAnHdReadyProxyAndGoesLive) {
    QTemporaryDir media;
    const std::string clip = media.filePath(QStringLiteral("beach.mp4")).toStdString();
    mediakit::fixtures::Video video;
    // Larger than the proxy limit, so the 1280x720 found at the end shows that the picture was
    // scaled.
    video.width = 1920;
    video.height = 1080;
    video.fps = 30;
    video.seconds = 1;
    video.sound = mediakit::fixtures::Tone{};
    // An empty string means the clip was written; other text is the error, which the assertion
    // prints.
    ASSERT_EQ(mediakit::fixtures::write_video(clip, video), "");

    ffi::FfiTimeline timeline = editor_model::testing::smallTimeline();
    timeline.width = 1920;
    timeline.height = 1080;
    timeline.frame_rate = 30;
    // The media id is repeated in the clip record below; that link leads the clip to the file just
    // written.
    timeline.media = {editor_model::testing::mediaRecord("0E984725-C51C-4BF4-9960-E1C80E27ABA0", clip, "beach",
                                                         "video", 1)};
    auto c = editor_model::testing::clipRecord("2A2B3C4D-0000-4000-8000-000000000002",
                                               "0E984725-C51C-4BF4-9960-E1C80E27ABA0");
    c.duration = 1;
    timeline.clips = {c};
    loadedWithItem(timeline);

    // The real proxy encoder, run where the test says.
    ReviewHost::Seams seams;
    seams.scheduler = clock;
    // Work is collected in `pending` and not started, so the test decides when the encoder runs.
    seams.background = [this](std::function<void()> work) { pending.push_back(std::move(work)); };
    seams.viewers = std::make_shared<NullViewers>();
    host().useSeams(std::move(seams));

    // The services hold plain pointers to the session, model and ui, so `ui` is declared ahead of
    // the controller and destroyed after it.
    ReviewUiState ui;
    ReviewController::Services services;
    services.session = session.get();
    services.model = &model;
    services.ui = &ui;
    services.build = render::BuildServices{std::make_shared<render::MediaFileProbe>(), nullptr, nullptr};
    ReviewController controller(std::move(services));

    answer("review_create", review("tok_real", "https://kestrova.app/r/tok_real"));
    // Playback is started so that the check after the export call can show that it was paused.
    session->setPlaying(true);
    controller.startReviewExport(false);
    EXPECT_FALSE(session->isPlaying());
    // The host reaches `exporting` some time after the call returns, so the event loop has to run
    // first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host().state() == ReviewHost::State::exporting; }, 20'000));
    while (host().state() == ReviewHost::State::exporting) {
        // Workers and the event loop take turns: the queued work does the encoding, and the wait
        // lets its results be delivered to the host.
        runWorkers();
        QTest::qWait(10);
    }
    ASSERT_EQ(host().state(), ReviewHost::State::live) << host().detail().toStdString();
    EXPECT_EQ(host().detail(), QStringLiteral("https://kestrova.app/r/tok_real"));
    const std::string path = host().proxyPath().toStdString();
    ASSERT_EQ(std::filesystem::path(path).parent_path(), reviewFolder());
    const Probed p = probe(path);
    EXPECT_EQ(p.width, 1280);
    EXPECT_EQ(p.height, 720);
    EXPECT_EQ(p.profile, FF_PROFILE_H264_HIGH);
    EXPECT_EQ(p.level, 32);
    EXPECT_TRUE(p.aacLc);
    EXPECT_TRUE(p.indexFirst);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask keeps the permission bits; 0600 means the owner alone may read and write the proxy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Stopping the share must also delete its proxy file.
    host().stop();
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace kestrova::versions::testing
