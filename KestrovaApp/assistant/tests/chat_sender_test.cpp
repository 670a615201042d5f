// Sending from the composer and applying the assistant's reply, as the editor
// drives it: a real session on the hand-moved clock with its own save queue, the
// chat history on its own conversation worker, the stand-in engine, a scripted
// site reader and scripted demo and flow hooks.
#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_history.hpp"
#include "assistant/chat_sender.hpp"
#include "demos/scraper/fake_site_reader.hpp"
#include "session_test_support.hpp"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace kestrova::assistant {
namespace chat_sender_tests {

namespace et = editor_model::testing;
namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using demos::ChatAttachment;

QString u(const char* text) { return QString::fromUtf8(text); }

// A timeline long enough to seek anywhere in the first 20 s.
ffi::FfiTimeline longTimeline() {
    ffi::FfiTimeline t = et::smallTimeline();
    t.clips[0].duration = 20;
    return t;
}

// The other fields keep their defaults, so this reply only speaks. Tests switch on just the
// intents they are about.
ffi::FfiBrainReply replyOf(const char* text) {
    ffi::FfiBrainReply r;
    r.text = text;
    return r;
}

// What the scripted hooks were asked to do, in order. Imports are kept per call, so a call with an
// empty list can be told from no call.
struct Recorded {
    QStringList calls;  // "director", "begin <repo> | <refs> | <request>", "question <q>", ...
    QList<QList<QUrl>> imports;
};

class Sender : public ::testing::Test {
protected:
    // The table tests call TearDown and SetUp by hand between rows, so this must bring back a
    // clean start by itself. The folder, clock, builder and player live on across rows; the
    // objects made here, the record and the panel state do not.
    void SetUp() override {
        ASSERT_TRUE(ffi::initialization_result().passed());
        fake::reset();
        ASSERT_TRUE(dir.isValid());
        model = std::make_unique<editor_model::EditorModel>();
        queue = std::make_unique<editor_model::SaveQueue>();
        engine = std::make_unique<EngineConversation>();
        sites = std::make_unique<demos::FakeSiteReader>(std::filesystem::path(dir.path().toStdString()) / "sites");
        rec = {};
        // The panel state is a plain member that outlives the other objects, so it is cleared by
        // hand. Messages left over from an earlier row would show up in shown().
        ui.messages()->setMessages({});
        ui.setChatAttachments({});
        ui.setChatInput({});
        ui.setChatSending(false);
        ui.setChats({});
        ui.setCurrentChatId(std::nullopt);
        fake::script_result("brain_export_conversation", fake::Bytes{'[', ']'});
        session = std::make_unique<editor_model::EditorSession>(u("Trip"), dir.path(), longTimeline(), *model,
                                                                editor_model::SessionParts{clock, builder, player, nullptr, queue.get()});
        history = std::make_unique<ChatHistory>(ChatHistory::Services{clock, queue.get(), engine.get()});
        history->attachUi(&ui);
        history->setSignedIn(true);
        // Reads the stored chats but does not restore one, so the panel starts empty even if an
        // earlier row left a chat file in the folder.
        history->readChats(dir.path());
        ChatSenderServices services;
        services.session = session.get();
        services.ui = &ui;
        services.history = history.get();
        services.engine = engine.get();
        services.siteReader = sites.get();
        // Recorded without doing any work; the test for the composer counts these entries.
        services.prepareScan = [this] { rec.calls << u("prepare"); };
        services.showDemoDirector = [this] { rec.calls << u("director"); };
        // Only the last part of each path is kept, as the temporary folder differs from run to
        // run. Without reference images the middle part is empty, which gives "begin first |  |
        // Show onboarding" with two spaces.
        services.beginDemo = [this](const QUrl& repo, const QList<QUrl>& refs, const QString& request) {
            QStringList names;
            for (const QUrl& r : refs) names << QFileInfo(r.toLocalFile()).fileName();
            rec.calls << u("begin ") + QFileInfo(repo.toLocalFile()).fileName() + u(" | ") + names.join(u(",")) +
                             u(" | ") + request;
        };
        services.importFiles = [this](const QList<QUrl>& files) { rec.imports << files; };
        sender = std::make_unique<ChatSender>(std::move(services));
    }
    void TearDown() override {
        // The sender goes first because it uses all the others. The engine is drained while the
        // history still exists, since queued exports were issued on its behalf. The queue and the
        // model go after the history and session that were given them.
        sender.reset();
        engine->drain();
        history.reset();
        session.reset();
        engine.reset();
        queue.reset();
        model.reset();
        fake::reset();
    }

    // Saves, engine calls and their main-thread parts run their course.
    void settle() {
        // One pass is not enough, because each stage can feed the next: a save lets the turn run,
        // the turn posts its reply to the main thread, and applying the reply queues new saves.
        // The clock is not moved here.
        for (int i = 0; i < 4; ++i) {
            et::drain(*queue);
            engine->drain();
            QCoreApplication::processEvents();
        }
    }
    // A turn the engine holds: wait until brain_send is waiting at its hold.
    void waitForHeldTurn() {
        // Gives up after 500 passes of 2 ms, about a second. The queue is drained on each pass
        // because a turn waits for earlier saves. The engine is not drained, as its worker is the
        // one being held.
        for (int i = 0; i < 500 && fake::held_calls("brain_send") == 0; ++i) {
            et::drain(*queue);
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        ASSERT_EQ(fake::held_calls("brain_send"), 1);
    }

    // Goes through the input field just as the composer does, so a test can also check whether the
    // text was cleared or kept.
    void send(const char* text) {
        ui.setChatInput(u(text));
        sender->sendChat();
    }
    // Flattens each message to "role: text". Pending, retry and attachments are not part of it, so
    // tests that care about those look at the message itself.
    QStringList shown() const {
        QStringList out;
        for (const ChatMsg& m : ui.messages()->messages()) out << rawValue(m.role) + u(": ") + m.text;
        return out;
    }
    // Creates a real folder or file, because sending checks that attachments can still be read.
    // The picture's content is only a placeholder; nothing here decodes it.
    ChatAttachment attach(ChatAttachment::Kind kind, const char* name) {
        const QString path = dir.filePath(u(name));
        if (kind == ChatAttachment::Kind::repository) {
            QDir().mkpath(path);
        } else {
            QFile f(path);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("picture");
        }
        return ChatAttachment{QUuid::createUuid(), kind, path, u(name)};
    }
    // An edit as the timeline makes one: an undo step, then the changed clip.
    void nudgeFirstClip(double by) {
        // The snapshot has to come before the change, so that undo returns to the earlier
        // position. Each call therefore adds one undo step.
        model->snapshotForUndo();
        auto clips = model->clips();
        clips[0].edit().start += by;
        const QUuid id = clips[0]->id;
        model->setClips(std::move(clips), {id});
    }
    double firstClipStart() const { return model->clips()[0]->start; }

    QTemporaryDir dir;
    et::ScopedCacheHome cache;
    std::unique_ptr<editor_model::EditorModel> model;
    std::shared_ptr<et::ManualScheduler> clock = std::make_shared<et::ManualScheduler>();
    std::shared_ptr<et::FakeBuilder> builder = std::make_shared<et::FakeBuilder>();
    std::shared_ptr<et::FakePlayer> player = std::make_shared<et::FakePlayer>();
    std::unique_ptr<editor_model::SaveQueue> queue;
    std::unique_ptr<EngineConversation> engine;
    std::unique_ptr<editor_model::EditorSession> session;
    AssistantUiState ui;
    std::unique_ptr<ChatHistory> history;
    std::unique_ptr<demos::FakeSiteReader> sites;
    Recorded rec;
    std::unique_ptr<ChatSender> sender;
};

TEST_F(Sender, EachSendTakesOneRoad) {
    using Kind = ChatAttachment::Kind;
    // One row gives the composer's state before sending, then what has to be shown and called, and
    // what stays in the composer. The last two numbers count the turns and site reads started.
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<Kind, const char*>> attachments;
        bool sending;
        QStringList shown;
        QStringList calls;
        const char* inputAfter;
        int attachmentsAfter;
        int brainSends;
        int siteReads;
    };
    const char* imagesOnly =
        "error: Reference images need a repository folder so Kestrova AI can ground the demo in your real product. "
        "Attach the project folder too.";
    // Read together, the rows give the order of choice. A pending reply or blank text without
    // attachments does nothing. A repository leads to a demo, and only the first one counts.
    // Pictures need a repository or an address. An address starts a scan, unless a mail link
    // stands before it, in which case the text goes to the engine.
    const Case cases[] = {
        {"repository, no words", "", {{Kind::repository, "app"}, {Kind::image, "shot.png"}}, false,
         {u("user: Create a concise product demo from this repository.")},
         {u("director"), u("begin app | shot.png | Create a concise product demo from this repository.")}, "", 0, 0, 0},
        {"two repositories: the first is the one", "Show onboarding",
         {{Kind::repository, "first"}, {Kind::repository, "second"}}, false, {u("user: Show onboarding")},
         {u("director"), u("begin first |  | Show onboarding")}, "", 0, 0, 0},
        {"images with plain words", "make it pop", {{Kind::image, "a.png"}, {Kind::image, "b.jpg"}}, false,
         {u(imagesOnly)}, {}, "make it pop", 2, 0, 0},
        {"images with an address", "see https://x.io", {{Kind::image, "a.png"}}, false,
         {u("user: see https://x.io"), u("assistant: Scanning x.io for your logo, images, and brand colors\xE2\x80\xA6")},
         {u("prepare")}, "", 1, 0, 1},
        {"a mail link before the address", "mail a@b.c then https://x.io", {}, false,
         {u("user: mail a@b.c then https://x.io")}, {}, "", 0, 1, 0},
        {"spaces only", " \n\t ", {}, false, {}, {}, " \n\t ", 0, 0, 0},
        {"while a reply is pending", "again", {{Kind::repository, "app"}}, true, {}, {}, "again", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row afresh, so one row's messages, calls and held turn cannot reach the
        // next.
        TearDown();
        SetUp();
        fake::script_result("brain_send", et::bytesOf(replyOf("")));
        // Holds the turn so the state right after sending can be checked before a reply changes
        // it.
        fake::hold("brain_send");
        QList<ChatAttachment> attachments;
        for (const auto& [kind, name] : c.attachments) attachments << attach(kind, name);
        ui.setChatAttachments(attachments);
        ui.setChatSending(c.sending);
        send(c.text);
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(rec.calls, c.calls);
        EXPECT_EQ(ui.chatInput(), u(c.inputAfter));
        EXPECT_EQ(ui.attachmentCount(), c.attachmentsAfter);
        // True if the row began that way or if a turn was started. Demos, scans and refusals leave
        // it off.
        EXPECT_EQ(ui.chatSending(), c.sending || c.brainSends > 0);
        if (c.brainSends > 0) waitForHeldTurn();
        // For rows that expect no turn this confirms that none is waiting at the hold.
        EXPECT_EQ(fake::held_calls("brain_send"), c.brainSends);
        EXPECT_EQ(sites->calls().size(), c.siteReads);
        // Has to be released before settling, which drains the engine and would otherwise wait on
        // the held call.
        fake::release("brain_send");
        settle();
    }
}

TEST_F(Sender, TheRepositoryMessageCarriesEveryAttachment) {
    const auto repo = attach(ChatAttachment::Kind::repository, "app");
    const auto image = attach(ChatAttachment::Kind::image, "shot.png");
    ui.setChatAttachments({repo, image});
    send("  Show the editor  ");
    ASSERT_EQ(ui.messages()->messages().size(), 1);
    const ChatMsg& sent = ui.messages()->messages()[0];
    // The words are trimmed for the message, and the picture is sent along with the repository
    // instead of being left in the composer.
    EXPECT_EQ(sent.text, u("Show the editor"));
    EXPECT_EQ(sent.attachments, (QList<ChatAttachment>{repo, image}));
    settle();
    clock->advance(ChatHistory::writeSpacing.count());
    settle();
    EXPECT_EQ(ui.chatCount(), 1);  // saved at once
}

TEST_F(Sender, AnAttachmentThatIsGoneIsNotSent) {
    auto repo = attach(ChatAttachment::Kind::repository, "app");
    auto image = attach(ChatAttachment::Kind::image, "shot.png");
    // Removed after it was attached, so the entry is still in the composer but its file is gone.
    QFile::remove(image.path);
    ui.setChatAttachments({repo, image});
    send("Demo please");
    // One unreadable attachment stops the whole send, even though the repository is fine. No user
    // message appears and no hook runs; text and both attachments stay so the user can correct
    // them and send again.
    EXPECT_EQ(shown(), QStringList{u("error: Couldn\xE2\x80\x99t read \xE2\x80\x9Cshot.png\xE2\x80\x9D. Remove it, or attach it again.")});
    EXPECT_TRUE(rec.calls.isEmpty());
    EXPECT_EQ(ui.chatInput(), u("Demo please"));
    EXPECT_EQ(ui.attachmentCount(), 2);
}

TEST_F(Sender, TheScanSummaryReplacesItsProgressMessage) {
    struct Case {
        const char* name;
        bool fails;
        bool logo;
        int pictures;
        const char* summary;
        int imported;
    };
    // The part that the three summaries share; each row adds only the lines that depend on what
    // was found.
    const char* head =
        "**Scanned x.io**\n\xE2\x80\x9COrbit\xE2\x80\x9D \xE2\x80\x94 *Plans that keep themselves*\n\n**Added to your Media pool**\n";
    const Case cases[] = {
        {"nothing usable", false, false, 0,
         "\xE2\x80\xA2 0 real product images\n\xE2\x80\xA2 Brand colors\n\nI couldn't find usable images on that page "
         "\xE2\x80\x94 try a page with product shots.",
         0},
        {"one picture", false, false, 1,
         "\xE2\x80\xA2 1 real product image\n\xE2\x80\xA2 Brand colors\n\nDrag any onto the timeline, or say **build the "
         "demo** and I'll compose them into a motion video.",
         1},
        {"a logo and pictures", false, true, 2,
         "\xE2\x80\xA2 Logo\n\xE2\x80\xA2 2 real product images\n\xE2\x80\xA2 Brand colors\n\nDrag any onto the "
         "timeline, or say **build the demo** and I'll compose them into a motion video.",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sites->script(demos::FakeSiteAnswer{demos::FakeSiteReader::sampleSite(u("x.io")), c.logo, c.pictures});
        send("grab https://x.io/home");
        // The user's message and the progress message. The summary must later stand in that second
        // slot rather than become a third message.
        ASSERT_EQ(ui.messages()->messages().size(), 2);
        settle();
        // The import hook is called exactly once even when nothing was found, then with an empty
        // list.
        ASSERT_EQ(rec.imports.size(), 1);
        // The logo counts as a file too: one logo and two pictures give three. The logo comes
        // first in the list.
        EXPECT_EQ(rec.imports[0].size(), c.imported);
        if (c.logo) {
            EXPECT_TRUE(rec.imports[0][0].toLocalFile().endsWith(u("logo.png")));
        }
        EXPECT_EQ(ui.messages()->messages()[1].text, u(head) + u(c.summary));
        EXPECT_EQ(ui.messages()->messages()[1].role, ChatRole::assistant);
    }
}

TEST_F(Sender, AFailedScanSaysSoAndImportsNothing) {
    // No answer is scripted for the site reader, and the read then fails.
    send("https://x.io");
    settle();
    EXPECT_TRUE(rec.imports.isEmpty());
    EXPECT_EQ(shown().last(), u("assistant: Couldn't read x.io. Make sure it's a public URL and try again."));
}

TEST_F(Sender, AScanFinishingAfterANewChatWritesIntoItsOwnChat) {
    sites->script(demos::FakeSiteAnswer{demos::FakeSiteReader::sampleSite(u("x.io")), false, 1});
    send("https://x.io");
    // Taken before the new chat starts, because afterwards the same call names a different
    // conversation.
    const QUuid scanned = history->conversationId();
    history->startNewChat();
    ui.messages()->append(ChatMsg::assistantText(u("a new chat")));
    settle();
    EXPECT_EQ(shown(), QStringList{u("assistant: a new chat")});
    const auto& chats = ui.chats();
    const auto it = std::find_if(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == scanned; });
    ASSERT_NE(it, chats.end());
    // The user's message and the summary in place of the progress message, written to the stored
    // chat while the panel shows only the new one.
    ASSERT_EQ(it->messages.size(), 2);
    EXPECT_TRUE(it->messages[1].text.startsWith(u("**Scanned x.io**")));
}

TEST_F(Sender, TheComposerWarmsTheScanUpOnceAnAddressAppears) {
    for (const char* text : {"see", "see x", "see x.io", "see x.io/a", "see", "https://y.io"}) ui.setChatInput(u(text));
    EXPECT_EQ(rec.calls, (QStringList{u("prepare"), u("prepare")}));
}

// Keeps the announcer handed to the subtitle flow, so a test can call it long after the reply was
// applied.
struct FlowLog {
    QStringList calls;
    std::function<void(const QString&)> announce;
};

// The log is captured by reference and must outlive any call into these flows. The target is
// copied, so later edits to the model do not change it.
ReplyFlows recordingFlows(FlowLog& log, std::optional<editor_model::TimelineClip> target) {
    ReplyFlows flows;
    flows.answerVideoQuestion = [&log](const QString& q) { log.calls << u("question [") + q + u("]"); };
    flows.targetVideoClip = [target] { return target; };
    flows.runHighlightExtraction = [&log](const editor_model::TimelineClip& clip) { log.calls << u("highlights ") + clip->name; };
    flows.generateSubtitles = [&log](std::function<void(const QString&)> announce) {
        log.calls << u("subtitles");
        log.announce = std::move(announce);
    };
    return flows;
}

TEST_F(Sender, AReplyStartsAtMostOneFlowOrShowsItsText) {
    struct Case {
        const char* name;
        ffi::FfiBrainReply reply;
        bool hasTarget;
        QStringList flows;
        const char* last;
    };
    // Every row starts from a visible "model text", so a row that starts a flow would show at once
    // if the reply's own text slipped through.
    auto with = [](auto change) {
        ffi::FfiBrainReply r = replyOf("model text");
        change(r);
        return r;
    };
    // The flows are tried in a fixed order: question, highlights, subtitles, then text. An empty
    // question still counts, because the field is set. Highlights without a clip end in a message
    // and do not fall through to another flow.
    const Case cases[] = {
        {"question before subtitles", with([](auto& r) { r.analyze_video = ""; r.subtitles = true; }), true,
         {u("question []")}, "user: go"},
        {"highlights without a video clip", with([](auto& r) { r.extract_highlights = true; }), false, {},
         "assistant: I don't see a video clip on the timeline to pull moments from."},
        {"highlights of the target", with([](auto& r) { r.extract_highlights = true; r.subtitles = true; }), true,
         {u("highlights beach")}, "user: go"},
        {"subtitles", with([](auto& r) { r.subtitles = true; }), true, {u("subtitles")},
         "assistant: Generating subtitles\xE2\x80\xA6"},
        {"blank text", with([](auto& r) { r.text = " \n "; }), true, {}, "assistant: Done."},
        {"text", with([](auto& r) { r.text = "\n Trimmed the intro.  "; }), true, {}, "assistant: Trimmed the intro."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FlowLog log;
        std::optional<editor_model::TimelineClip> target;
        // The first clip of the timeline serves as the target; its name is what the highlights row
        // expects to see in the log.
        if (c.hasTarget) target = model->clips()[0];
        sender->setFlows(recordingFlows(log, target));
        fake::script_result("brain_send", et::bytesOf(c.reply));
        send("go");
        settle();
        EXPECT_EQ(log.calls, c.flows);
        // "user: go" as the last entry means that the chat adds nothing itself and leaves the
        // talking to the flow.
        EXPECT_EQ(shown().last(), u(c.last));
        EXPECT_FALSE(ui.chatSending());
    }
}

TEST_F(Sender, TheSubtitleAnnouncerWritesItsOwnMessageEvenAfterANewChat) {
    FlowLog log;
    sender->setFlows(recordingFlows(log, std::nullopt));
    ffi::FfiBrainReply reply = replyOf("");
    reply.subtitles = true;
    fake::script_result("brain_send", et::bytesOf(reply));
    send("caption it");
    settle();
    ASSERT_TRUE(log.announce);
    const QUuid first = history->conversationId();
    // The announcer rewrites the "Generating subtitles" message in place, so the count stays at
    // two.
    log.announce(u("Added 5 captions across 2 clips."));
    EXPECT_EQ(shown().last(), u("assistant: Added 5 captions across 2 clips."));
    EXPECT_EQ(shown().size(), 2);
    history->startNewChat();
    // The new chat's panel must stay empty; the text goes to the stored first chat, again
    // replacing the same message.
    log.announce(u("second word"));
    EXPECT_TRUE(shown().isEmpty());
    const auto& chats = ui.chats();
    const auto it = std::find_if(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == first; });
    ASSERT_NE(it, chats.end());
    EXPECT_EQ(it->messages.last().text, u("second word"));
    EXPECT_EQ(it->messages.size(), 2);
}

TEST_F(Sender, AFailedTurnShowsTheFriendlyErrorAndChangesNothingElse) {
    et::scriptFailure("brain_send", ffi::FfiError::Io("Kimi API error 429 Too Many Requests"));
    const double before = firstClipStart();
    send("go");
    settle();
    EXPECT_EQ(shown(), (QStringList{u("user: go"), u("error: The AI is busy right now. Give it a moment and try again.")}));
    // A failed turn must not read the timeline back, as there is no result to fetch.
    EXPECT_EQ(et::countCalls("current_timeline"), 0);
    EXPECT_EQ(firstClipStart(), before);
    EXPECT_FALSE(ui.chatSending());
    // Saves are held while a turn runs. A failure has to lift that hold too, or later edits would
    // never be written.
    EXPECT_FALSE(session->savesHeld());
}

TEST_F(Sender, UndoAndRedoCountsStopAtTheEndOfTheStack) {
    nudgeFirstClip(1);  // one undo entry
    settle();
    ffi::FfiBrainReply reply = replyOf("Undid it.");
    // Three steps are asked for but only one exists. The clip goes from 1 back to 0, and the other
    // two steps do nothing.
    reply.undo = 3;
    fake::script_result("brain_send", et::bytesOf(reply));
    send("undo three");
    settle();
    EXPECT_EQ(firstClipStart(), 0);
    EXPECT_FALSE(model->canUndo());
    EXPECT_TRUE(model->canRedo());

    reply.undo = 0;
    // Again more than there is: the single redo takes the clip back to 1 and the rest is ignored.
    reply.redo = 2;
    fake::script_result("brain_send", et::bytesOf(reply));
    send("redo twice");
    settle();
    EXPECT_EQ(firstClipStart(), 1);
    EXPECT_FALSE(model->canRedo());
}

TEST_F(Sender, PlaybackIntentsReachTheTransport) {
    ffi::FfiBrainReply reply = replyOf("Playing from 12 s.");
    reply.playback_changed = true;
    reply.playhead = 12;
    reply.playing = true;
    fake::script_result("brain_send", et::bytesOf(reply));
    // Set to something other than the reply's 12, so the position sent to the engine can be told
    // from the one that came back.
    session->setPlayhead(3);
    send("play from 12");
    settle();
    EXPECT_DOUBLE_EQ(session->playhead(), 12);
    EXPECT_TRUE(session->isPlaying());
    ASSERT_FALSE(player->seeks.empty());
    // The player counts in timescale units, so 12 seconds arrive as 12 times the timescale.
    EXPECT_EQ(player->seeks.back(), 12 * editor_model::PreviewPlayer::timescale);
    // The engine was told where the playhead stood when the message was sent.
    const auto calls = fake::calls();
    const auto sent = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.function == "ve_ffi_fn_brain_send"; });
    ASSERT_NE(sent, calls.end());
    // The third argument of the send call is the playhead at the moment of sending, 3 here, not
    // the 12 the reply asked for.
    EXPECT_EQ(sent->args[2].number, 3);
    EXPECT_EQ(sent->thread, "kestrova.brain");
}

TEST_F(Sender, AChangedTimelineThatCannotBeReadChangesNothingElse) {
    ffi::FfiBrainReply reply = replyOf("Moved it.");
    reply.changed = true;
    reply.undo = 1;
    fake::script_result("brain_send", et::bytesOf(reply));
    // The reply says the timeline changed, but fetching the new one fails, so the model has
    // nothing to take over.
    et::scriptFailure("current_timeline", ffi::FfiError::Io("gone"));
    nudgeFirstClip(2);
    settle();
    send("move it");
    nudgeFirstClip(1);  // while the turn runs
    settle();
    clock->advance(editor_model::EditorSession::saveDelay.count() * 2);
    settle();
    // The clip moved by 2 before the turn and by 1 during it. Applying the reply's undo would give
    // 2; 3 shows it was skipped.
    EXPECT_EQ(firstClipStart(), 3);
    EXPECT_EQ(shown().last(), u("assistant: Moved it."));
    // Neither the reply's undo nor the stale model's save takes the turn back.
    EXPECT_EQ(et::savedTimelines().size(), 1u);
    const auto calls = fake::calls();
    const auto read = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.function == "ve_ffi_fn_current_timeline"; });
    ASSERT_NE(read, calls.end());
    EXPECT_EQ(read->thread, "kestrova.brain");
}

TEST_F(Sender, EditsAreSavedBeforeTheTurnAndNothingStaleAfterIt) {
    nudgeFirstClip(2);  // before Send: its save is still waiting
    ffi::FfiBrainReply reply = replyOf("Moved the clip.");
    reply.changed = true;
    reply.undo = 1;
    fake::script_result("brain_send", et::bytesOf(reply));
    // The engine's own version of the timeline after the turn, with the clip at 7, a place none of
    // the local edits reaches.
    ffi::FfiTimeline engineSide = longTimeline();
    engineSide.clips[0].start = 7;
    fake::script_result("current_timeline", et::bytesOf(engineSide));
    fake::hold("brain_send");
    send("move the clip to 7");
    waitForHeldTurn();
    // The edit made before Send reached the engine first.
    ASSERT_EQ(et::savedTimelines().size(), 1u);
    EXPECT_EQ(et::savedTimelines()[0].clips[0].start, 2);

    nudgeFirstClip(1);  // during the turn
    // Three save delays pass with the turn still held. Without the hold, the edit to 3 would be
    // written over the timeline the engine is working on.
    clock->advance(editor_model::EditorSession::saveDelay.count() * 3);
    et::drain(*queue);
    EXPECT_EQ(et::savedTimelines().size(), 1u);  // held

    fake::release("brain_send");
    settle();
    // Time passes once more so that a held save, had it survived the reply, would show up in the
    // call list below.
    clock->advance(editor_model::EditorSession::saveDelay.count() * 3);
    settle();
    EXPECT_EQ(et::engineCalls(), (std::vector<std::string>{"save_timeline", "brain_send", "current_timeline"}));
    // The reply also asks for one undo. Had it been applied on top of the fetched timeline, the
    // clip would stand at 3 rather than 7.
    EXPECT_EQ(firstClipStart(), 7);  // the engine's, and no undo on top of it
    ASSERT_TRUE(model->canUndo());
    model->undo();
    EXPECT_EQ(firstClipStart(), 3);  // the undo step holds the edit made during the turn
}

TEST_F(Sender, WithoutAChangeTheHeldSaveRunsOnceAfterTheReply) {
    fake::script_result("brain_send", et::bytesOf(replyOf("Nothing to change.")));
    fake::hold("brain_send");
    send("anything?");
    waitForHeldTurn();
    nudgeFirstClip(1);
    nudgeFirstClip(1);
    clock->advance(editor_model::EditorSession::saveDelay.count() * 3);
    et::drain(*queue);
    // Counted here so the check is about what happens after the reply, whatever was saved before
    // it.
    const std::size_t beforeReply = et::savedTimelines().size();
    fake::release("brain_send");
    settle();
    clock->advance(editor_model::EditorSession::saveDelay.count());
    settle();
    // Two edits during the turn lead to a single save holding both: 0 plus 1 plus 1 is 2. As the
    // reply changed nothing, the model is still current and its save must go out.
    ASSERT_EQ(et::savedTimelines().size(), beforeReply + 1);
    EXPECT_EQ(et::savedTimelines().back().clips[0].start, 2);
    // Waits again to show that the held save was not queued a second time.
    clock->advance(editor_model::EditorSession::saveDelay.count() * 3);
    settle();
    EXPECT_EQ(et::savedTimelines().size(), beforeReply + 1);
}

TEST_F(Sender, UpdatesFindTheirMessageByIdInWhicheverChatHoldsIt) {
    ChatMsg progress = ChatMsg::assistantText(u("Indexing\xE2\x80\xA6"));
    progress.pending = true;
    progress.retry = RetryAnalyze{QUuid::createUuid().toString(), QUuid::createUuid().toString(), std::nullopt};
    ui.messages()->append(progress);
    struct Case {
        const char* text;
        ChatRole role;
        std::optional<bool> pending;
        bool pendingAfter;
        bool retryAfter;
    };
    // The rows act on one message in turn, so each builds on the last. With no pending value the
    // flag and the retry stay; false ends the work and removes the retry; setting pending again in
    // the third row does not bring the retry back.
    const Case cases[] = {
        {"still going", ChatRole::assistant, std::nullopt, true, true},
        {"done", ChatRole::assistant, false, false, false},
        {"again", ChatRole::error, true, true, false},
    };
    for (const Case& c : cases) {
        sender->updateChatMsg(progress.id, u(c.text), c.role, c.pending);
        const ChatMsg& now = ui.messages()->messages().last();
        EXPECT_EQ(now.text, u(c.text));
        EXPECT_EQ(now.role, c.role);
        EXPECT_EQ(now.isPending(), c.pendingAfter) << c.text;
        EXPECT_EQ(now.retry.has_value(), c.retryAfter) << c.text;
    }
    EXPECT_EQ(ui.messages()->messages().size(), 1);

    // After a switch the saved chat that holds it is written; nothing lands here.
    history->persistCurrentChat();
    const QUuid owner = history->conversationId();
    history->startNewChat();
    sender->updateChatMsg(progress.id, u("finished elsewhere"), ChatRole::assistant, false);
    // An id that no chat holds is ignored, and no message is created for it.
    sender->updateChatMsg(QUuid::createUuid(), u("nobody's"), ChatRole::assistant);
    EXPECT_TRUE(ui.messages()->messages().isEmpty());
    const auto& chats = ui.chats();
    const auto it = std::find_if(chats.begin(), chats.end(), [&](const Chat& c) { return c.id == owner; });
    ASSERT_NE(it, chats.end());
    ASSERT_EQ(it->messages.size(), 1);
    EXPECT_EQ(it->messages[0].text, u("finished elsewhere"));
}

TEST_F(Sender, AttachmentsComeFromFoldersAndPictures) {
    const auto repo = attach(ChatAttachment::Kind::repository, "app");
    const auto png = attach(ChatAttachment::Kind::image, "Shot.PNG");
    // The kind passed here only makes the helper create a file; whether it counts as a picture is
    // decided by addAttachments.
    const auto notes = attach(ChatAttachment::Kind::image, "notes.txt");
    // Of the five, the folder and the picture are taken, and the upper-case ending makes no
    // difference. The text file, the file that does not exist and the web address are left out,
    // hence the count of two.
    const int added = sender->addAttachments({QUrl::fromLocalFile(repo.path), QUrl::fromLocalFile(png.path),
                                              QUrl::fromLocalFile(notes.path), QUrl::fromLocalFile(dir.filePath(u("gone.png"))),
                                              QUrl(u("https://x.io/a.png"))});
    EXPECT_EQ(added, 2);
    ASSERT_EQ(ui.attachmentCount(), 2);
    EXPECT_EQ(ui.chatAttachments()[0].kind, ChatAttachment::Kind::repository);
    EXPECT_EQ(ui.chatAttachments()[1].name, u("Shot.PNG"));

    // Removing one removes every entry with its id and keeps the order of the rest.
    ChatAttachment twice = ui.chatAttachments()[0];
    // The same entry is placed before and after the picture, so removing only the first match
    // would leave one behind.
    ui.setChatAttachments({twice, ui.chatAttachments()[1], twice});
    sender->removeAttachment(twice.id.toString());
    ASSERT_EQ(ui.attachmentCount(), 1);
    EXPECT_EQ(ui.chatAttachments()[0].name, u("Shot.PNG"));
}

}  // namespace chat_sender_tests
}  // namespace kestrova::assistant
