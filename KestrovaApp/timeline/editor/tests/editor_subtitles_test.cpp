// Captions from speech in the editor: a reply asking for subtitles runs the caption
// job over the timeline's clips, and the captions are seen on the timeline, with
// the announcement in the chat panel.
#include "editor_test_support.hpp"

#include "assistant/chat_message_list.hpp"
#include "assistant/chat_panel_controller.hpp"
#include "assistant/subtitles/subtitle_job.hpp"
#include "media_fixtures.hpp"
#include "temp_dir.hpp"

#include <QThread>

namespace kestrova::timeline::testing {
namespace {

namespace fx = kestrova::mediakit::fixtures;

using EditorSubtitles = EditorTest;

// Drives the whole path from the typed request to captions in the model. The engine's reply and
// transcript are scripted, but the clips point at a real media file. The source ranges of the two
// clips decide which words belong to which clip.
TEST_F(EditorSubtitles, AReplyAskingForSubtitlesPutsCaptionsOnTheTimeline) {
    fx::TempDir media;
    fx::Video talk;
    talk.seconds = 20;
    // The tone gives the file a sound track for the job to take audio from.
    talk.sound = fx::Tone{};
    ASSERT_EQ(fx::write_video(media.file("talk.mp4"), talk), "");
    auto second = clipRecord(clipB, 4, 5);
    // The clip sits at 4 s on the timeline but plays the source from 10 s to 15 s.
    second.source_in = 10;
    ffi::FfiTimeline t = timelineOf({clipRecord(clipA, 0, 4), second});
    t.media[0].path = media.file("talk.mp4");
    t.media[0].duration = 20;
    ffi::FfiAuthStatus status;
    status.signed_in = true;
    answer("auth_status", status);

    auto& e = open(t);
    EditorWindow w(e);
    ffi::FfiBrainReply reply;
    // The flag in the reply starts the job, not the wording of the request.
    reply.subtitles = true;
    answer("brain_send", reply);
    // Times are those of the source file. The first sentence, 0.4 to 2.2, lies in clipA's range of
    // 0 to 4; the second, 11.0 to 13.0, lies in clipB's range of 10 to 15. That makes one caption
    // for each clip.
    answer("transcribe_audio", std::vector<ffi::FfiTranscriptWord>{{"Welcome", 0.4, 0.9},
                                                                   {"to", 1.0, 1.1},
                                                                   {"the", 1.2, 1.3},
                                                                   {"harbour.", 1.4, 2.2},
                                                                   {"Boats", 11.0, 11.5},
                                                                   {"leave", 11.6, 12.0},
                                                                   {"at", 12.1, 12.2},
                                                                   {"dawn.", 12.3, 13.0}});
    e.assistantUi()->setChatInput(QStringLiteral("Add subtitles to my clips"));
    e.chatPanel().sendChat();
    int captions = 0;
    for (int i = 0; i < 3000; ++i) {
        settle();
        w.settle();
        // Counted afresh in each round, as the model is read again from the start.
        captions = 0;
        for (const auto& c : e.model().clips()) captions += c->kind == editor_model::MediaKind::text ? 1 : 0;
        // Captions alone are not enough: the job must also have ended, so that the message and the
        // status below are final.
        if (captions > 0 && !e.subtitles().generatingSubs()) break;
        QThread::msleep(5);
    }
    ASSERT_EQ(captions, 2);
    const auto& messages = e.assistantUi()->messages()->messages();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.last().text, QStringLiteral("Added 2 captions across 2 clips."));
    EXPECT_EQ(e.subtitles().subtitleStatus(), QStringLiteral("Added 2 captions across 2 clips."));

    w.waitForOverlays();
    const auto dir = std::filesystem::path(KESTROVA_TEST_ARTIFACTS_DIR) / "assistant";
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(w.grab().save(QString::fromStdString((dir / "subtitles-timeline.png").string())));
}

}  // namespace
}  // namespace kestrova::timeline::testing
