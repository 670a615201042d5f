// Asking the assistant for subtitles, as a user does: the composer sends, the
// stand-in engine's reply asks for subtitles, the chat shows the job working and
// then its outcome in the same message, and the captions are on the timeline.
#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_history.hpp"
#include "assistant/chat_sender.hpp"
#include "assistant/subtitles/subtitle_job.hpp"
#include "media_fixtures.hpp"
#include "session_test_support.hpp"
#include "temp_dir.hpp"

#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <filesystem>

namespace kestrova::assistant {
namespace subtitles_from_chat_tests {

namespace et = editor_model::testing;
namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
namespace fx = kestrova::mediakit::fixtures;
using editor_model::MediaKind;

constexpr const char* talkId = "0E984725-C51C-4BF4-9960-E1C80E27ABA0";

class SubtitlesFromChat : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed());
        // Clears what earlier tests scripted, so it has to precede the scripting further down.
        fake::reset();
        ASSERT_TRUE(dir.isValid());
        fx::Video talk;
        talk.seconds = 12;
        talk.sound = fx::Tone{};
        ASSERT_EQ(fx::write_video(media.file("talk.mp4"), talk), "");

        ffi::FfiTimeline t;
        t.name = "Talk";
        t.frame_rate = 25;
        t.width = 1280;
        t.height = 720;
        t.media = {et::mediaRecord(talkId, media.file("talk.mp4"), "talk", "video", 12)};
        auto first = et::clipRecord("2A2B3C4D-0000-4000-8000-000000000002", talkId);
        first.duration = 4;
        // Plays seconds 8-12 of the file at 4-8 s of the timeline, so source and timeline times
        // differ and a mix-up would show.
        auto second = et::clipRecord("3A2B3C4D-0000-4000-8000-000000000003", talkId);
        second.start = 4;
        second.duration = 4;
        second.source_in = 8;
        t.clips = {first, second};

        // Created before the session and the history, which keep bare pointers to the queue and,
        // in the history's case, the engine.
        queue = std::make_unique<editor_model::SaveQueue>();
        engine = std::make_unique<EngineConversation>();
        // An empty JSON array, meaning a conversation with no turns yet; it is in place before the
        // session and history are built.
        fake::script_result("brain_export_conversation", fake::Bytes{'[', ']'});
        session = std::make_unique<editor_model::EditorSession>(
            QStringLiteral("Talk"), dir.path(), t, model,
            editor_model::SessionParts{clock, builder, player, nullptr, queue.get()});
        history = std::make_unique<ChatHistory>(ChatHistory::Services{clock, queue.get(), engine.get()});
        history->attachUi(&ui);
        history->setSignedIn(true);
        history->readChats(dir.path());

        ChatSenderServices services;
        services.session = session.get();
        services.ui = &ui;
        services.history = history.get();
        services.engine = engine.get();
        sender = std::make_unique<ChatSender>(std::move(services));

        SubtitleServices subs;
        subs.session = session.get();
        subs.signedIn = [] { return true; };
        subs.scheduler = clock;
        subs.tempFolder = QString::fromStdString(temp.path().string());
        job = std::make_unique<SubtitleJob>(std::move(subs));
        ReplyFlows flows;
        // The job is looked up through the fixture when the flow runs, so it must still exist
        // whenever a reply is handled.
        flows.generateSubtitles = [this](std::function<void(const QString&)> announce) {
            job->generateSubtitles(std::move(announce));
        };
        sender->setFlows(std::move(flows));
    }
    void TearDown() override {
        job.reset();
        sender.reset();
        engine->drain();
        history.reset();
        session.reset();
        engine.reset();
        queue.reset();
        fake::reset();
    }

    // Work in one place can start work in another: a reply handled on the main thread may queue a
    // save, whose completion is again a queued call. One pass would leave such follow-ups pending,
    // hence several rounds.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            et::drain(*queue);
            engine->drain();
            QCoreApplication::processEvents();
        }
    }
    // Gives the whole chat, so an extra message fails a comparison as surely as a wrong text.
    QStringList shown() const {
        QStringList out;
        for (const ChatMsg& m : ui.messages()->messages()) out << rawValue(m.role) + QStringLiteral(": ") + m.text;
        return out;
    }

    QTemporaryDir dir;
    fx::TempDir media;
    // Receives the job's extracts and nothing else, which lets the test end by checking that it is
    // empty.
    fx::TempDir temp;
    editor_model::EditorModel model;
    std::shared_ptr<et::ManualScheduler> clock = std::make_shared<et::ManualScheduler>();
    std::shared_ptr<et::FakeBuilder> builder = std::make_shared<et::FakeBuilder>();
    std::shared_ptr<et::FakePlayer> player = std::make_shared<et::FakePlayer>();
    std::unique_ptr<editor_model::SaveQueue> queue;
    std::unique_ptr<EngineConversation> engine;
    std::unique_ptr<editor_model::EditorSession> session;
    AssistantUiState ui;
    std::unique_ptr<ChatHistory> history;
    std::unique_ptr<ChatSender> sender;
    std::unique_ptr<SubtitleJob> job;
};

// Holds the transcription to see the working message, then releases it and expects the same
// two-message chat with the second text replaced.
TEST_F(SubtitlesFromChat, TheChatShowsTheJobAndThenWhatItAdded) {
    ffi::FfiBrainReply reply;
    // This flag alone asks for subtitles; the reply is given no text.
    reply.subtitles = true;
    fake::script_result("brain_send", et::bytesOf(reply));
    // The first two words fall in the first clip, source 0-4 s, and start at 1 s. The other three
    // fall in the second, source 8-12 s, and start at 4 + (9 - 8) = 5 s. Each full stop ends a
    // caption, so there are two.
    const std::vector<ffi::FfiTranscriptWord> words{{"Welcome", 1.0, 1.4}, {"back.", 1.5, 1.9}, {"Now", 9.0, 9.3},
                                                    {"the", 9.4, 9.5},     {"news.", 9.6, 10.0}};
    fake::script_result("transcribe_audio", et::bytesOf(words));
    // Set before sending; otherwise the outcome could replace the working message before it is
    // read.
    fake::hold("transcribe_audio");

    ui.setChatInput(QStringLiteral("Add subtitles to my clips"));
    sender->sendChat();
    for (int i = 0; i < 6000 && fake::held_calls("transcribe_audio") == 0; ++i) {
        // The job starts only after the reply has travelled through the conversation and the main
        // thread, so this wait has to pump both, not just sleep.
        settle();
        QThread::msleep(5);
    }
    ASSERT_EQ(fake::held_calls("transcribe_audio"), 1);
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("user: Add subtitles to my clips"),
                                    QString::fromUtf16(u"assistant: Generating subtitles\u2026")}));
    EXPECT_EQ(job->subtitleStatus(), QString::fromUtf16(u"Transcribing audio\u2026"));

    fake::release("transcribe_audio");
    for (int i = 0; i < 6000 && job->generatingSubs(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    // The job is idle by now, but the chat's own follow-up work may still be queued.
    settle();
    // The working message itself now tells the outcome.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("user: Add subtitles to my clips"),
                                    QStringLiteral("assistant: Added 2 captions across 2 clips.")}));
    QStringList captions;
    for (const auto& c : model.clips()) {
        // Starts are whole numbers here and print without decimals, as in "@1" and "@5".
        if (c->kind == MediaKind::text) captions << QStringLiteral("%1@%2").arg(*c->text).arg(c->start);
    }
    EXPECT_EQ(captions, (QStringList{QStringLiteral("Welcome back.@1"), QStringLiteral("Now the news.@5")}));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace subtitles_from_chat_tests
}  // namespace kestrova::assistant
