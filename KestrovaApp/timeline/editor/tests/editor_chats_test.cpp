// The editor's own chat history: opening a project shows its latest chat with the
// engine's memory brought back off the main thread, and leaving writes what the
// assistant posted.
#include "assistant/chat_files.hpp"
#include "assistant/chat_panel_controller.hpp"
#include "assistant/chat_sender.hpp"
#include "assistant/engine_conversation.hpp"
#include "demos/web/web_beat.hpp"
#include "editor_test_support.hpp"

#include <QDir>
#include <QTemporaryDir>
#include <QThread>

namespace kestrova::timeline::testing {
namespace {

using Chats = EditorTest;

// The editor runs on its own assistant hooks over a temporary project folder. One stored chat must
// come back on opening, and one message posted later must be on disk after leaving. Two different
// brain snapshots, one stored and one scripted, tell the import from the export.
TEST_F(Chats, OpeningShowsTheLatestChatAndLeavingWritesWhatWasPosted) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    assistant::ChatMsg asked;
    asked.id = QUuid::createUuid();
    asked.role = assistant::ChatRole::user;
    asked.text = QStringLiteral("Trim the beach shot");
    assistant::Chat stored;
    stored.id = QUuid::createUuid();
    stored.title = QStringLiteral("Trim the beach shot");
    stored.updated = QDateTime::fromSecsSinceEpoch(1765000000, Qt::UTC);
    stored.messages = {asked};
    stored.brainSnapshot = QStringLiteral("[{\"role\":\"user\",\"content\":\"Trim the beach shot\"}]");
    // The chat has to be on disk before the controller exists, since opening the project is what
    // reads it.
    ASSERT_TRUE(assistant::writeChats(dir.path(), {stored}).has_value());

    ffi::FfiAuthStatus status;
    status.signed_in = true;
    // Scripted before the controller is built, because building it already asks for auth_status.
    answer("auth_status", status);
    // The export answers with the two bytes of an empty JSON array. That differs from the stored
    // snapshot, so the last check can tell a fresh export from the old text left in place.
    fake::script_result("brain_export_conversation", {'[', ']'});
    auto p = parts();
    p.assistant = nullptr;
    p.demos = nullptr;
    editor = std::make_unique<EditorController>(EditorArgs{QStringLiteral("Trip"), dir.path(), threeClips(), [] {}},
                                                std::move(p));
    auto& e = *editor;
    e.shown();
    clock->advance(0);
    while (!builder->pending.empty()) builder->complete(0, false);
    // settle() waits only for the fixture's two queues. The engine conversation has a thread of
    // its own, so it is drained first, and settle() then delivers what came back to this thread.
    assistant::EngineConversation::shared().drain();
    settle();

    EXPECT_EQ(e.assistantUi()->messages()->messages(), stored.messages);
    EXPECT_EQ(e.assistantUi()->currentChatId(), stored.id);
    const auto imports = callsOf("brain_import_conversation");
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(textArgs(imports[0]), std::vector<std::string>{stored.brainSnapshot.toStdString()});
    EXPECT_EQ(imports[0].thread, "kestrova.brain");

    // Calling the maker's callback directly skips the web rendering. The install announces itself
    // with an assistant message, which becomes the second message of the chat.
    e.demosUi()->webDemo()->onComplete(
        demos::beatsToVariant({demos::WebBeat{QUrl::fromLocalFile("/web-demo/r/title.mp4"), 3, ""}}));
    e.leave();
    settle();
    for (const auto& call : fake::calls()) {
        if (call.function.starts_with("ve_ffi_fn_brain_")) {
            EXPECT_EQ(call.thread, "kestrova.brain") << call.function;
        }
    }
    auto onDisk = assistant::readChats(dir.path());
    ASSERT_EQ(onDisk.state, assistant::FileState::loaded);
    ASSERT_EQ(onDisk.value.size(), 1);
    ASSERT_EQ(onDisk.value[0].messages.size(), 2);
    EXPECT_TRUE(onDisk.value[0].messages[1].text.startsWith(QStringLiteral("Built a demo from your website")));
    // The scripted export replaced the snapshot that held the user's line.
    EXPECT_EQ(onDisk.value[0].brainSnapshot, QStringLiteral("[]"));
}

TEST_F(Chats, TheClipMenusAnalysisOfferReachesTheChat) {
    ffi::FfiCredits credits;
    credits.balance = 1000;
    answer("credits_balance", credits);
    auto& e = open();
    e.offerAIIndex(QString::fromLatin1(clipB), QString(), false);
    // A reference to the list, not a copy, so the loop below sees the offer arrive without asking
    // again.
    const auto& messages = e.assistantUi()->messages()->messages();
    // The balance is asked for on the analysis worker; the offer follows on this thread.
    for (int i = 0; i < 2000 && messages.isEmpty(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(2);
    }
    ASSERT_EQ(messages.size(), 1);
    ASSERT_TRUE(messages[0].consent.has_value());
    EXPECT_EQ(messages[0].consent->clipId, QString::fromLatin1(clipB));
    EXPECT_FALSE(messages[0].consent->question.has_value());
    // The scripted balance of 1000 covers the price of analysing this clip.
    EXPECT_TRUE(messages[0].consent->affordable);
    EXPECT_TRUE(messages[0].text.contains(QStringLiteral("so I can answer about what's in it")));
    const auto asked = callsOf("credits_balance");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].thread, "kestrova.clips");

    // A clip that is not there offers nothing.
    e.offerAIIndex(QStringLiteral("2A2B3C4D-0000-4000-8000-0000000000FF"), QString(), false);
    // There is no arrival to wait for, so a few rounds of events give a wrong offer the chance to
    // show up. The count staying at 1 means the missing clip was noticed before the balance was
    // asked for.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(callsOf("credits_balance").size(), 1u);
}

}  // namespace
}  // namespace kestrova::timeline::testing

namespace kestrova::timeline::testing {
namespace {

using ChatPanelOfTheEditor = EditorTest;

TEST_F(ChatPanelOfTheEditor, SignsInThroughTheSettingsAndFollowsTheSignInState) {
    auto& e = make(threeClips());
    auto& panel = e.chatPanel();
    EXPECT_FALSE(panel.signedIn());
    panel.signIn();
    EXPECT_TRUE(e.core()->showSettings());
    ffi::FfiAuthStatus status;
    status.signed_in = true;
    // The answer changes while the settings are open, so the panel has to pick up the new state by
    // the time they are closed.
    answer("auth_status", status);
    e.core()->setShowSettings(false);
    EXPECT_TRUE(panel.signedIn());
    EXPECT_EQ(panel.state(), e.assistantUi());
}

TEST_F(ChatPanelOfTheEditor, ARepositoryRequestOpensTheEditorsDemoDirector) {
    auto& e = make(threeClips());
    QTemporaryDir repo;
    ASSERT_TRUE(repo.isValid());
    // A folder is accepted as an attachment and counted as one.
    ASSERT_EQ(e.chatSender().addAttachments({QUrl::fromLocalFile(repo.path())}), 1);
    // No text was typed, so the director gets the sender's fixed repository request.
    e.chatPanel().sendChat();
    EXPECT_TRUE(e.demosUi()->showDemoDirector());
    EXPECT_EQ(e.demosUi()->demoDirector()->request(),
              QString::fromLatin1(assistant::ChatSender::repositoryRequest));
    EXPECT_EQ(e.assistantUi()->attachmentCount(), 0);
    // The temporary folder is deleted when the test body ends, before TearDown destroys the
    // editor, so the director lets go of it here.
    e.demosUi()->demoDirector()->discard();
}

}  // namespace
}  // namespace kestrova::timeline::testing
