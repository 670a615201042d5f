// The chat history as the editor drives it: opening a project, saving, new,
// switch and delete, updates by chat and id, against the stand-in engine with the
// project in a temporary folder and the write spacing on a hand-moved clock.
#include "assistant/assistant_ui_state.hpp"
#include "assistant/chat_files.hpp"
#include "assistant/chat_history.hpp"
#include "fake_engine.hpp"
#include "kestrova/ve_ffi/interface_check.hpp"
#include "manual_scheduler.hpp"
#include "support/engine_script.hpp"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>

namespace kestrova::assistant {
namespace {

namespace ffi = kestrova::ve_ffi;
namespace fake = kestrova::ve_ffi::fake;
using editor_model::testing::ManualScheduler;

QString q(const char* text) { return QString::fromUtf8(text); }

// Each call makes a fresh random id, and whole messages are compared with ==, so a test that
// expects a message back unchanged must keep the object it stored rather than build a second one.
// Leaving pending unset is distinct from passing false.
ChatMsg message(ChatRole role, const char* text, std::optional<bool> pending = std::nullopt) {
    ChatMsg m;
    m.id = QUuid::createUuid();
    m.role = role;
    m.text = q(text);
    m.pending = pending;
    return m;
}

// The updated argument is whole seconds since the epoch, in UTC, and decides which chat a project
// opens with. The snapshot is the text the engine should receive when this chat's memory is
// imported, so tests give each chat its own.
Chat chat(const char* title, qint64 updated, QList<ChatMsg> messages, const char* snapshot) {
    Chat c;
    c.id = QUuid::createUuid();
    c.title = q(title);
    c.updated = QDateTime::fromSecsSinceEpoch(updated, Qt::UTC);
    c.messages = std::move(messages);
    c.brainSnapshot = q(snapshot);
    return c;
}

fake::Bytes bytesOf(std::string_view text) { return fake::Bytes(text.begin(), text.end()); }

// The defaulted equality lets a test compare a whole sequence of calls at once: which operation
// ran, with what first argument, and on which thread.
struct EngineCall {
    std::string op;
    std::string arg;
    std::string thread;
    bool operator==(const EngineCall&) const = default;
};

// The conversation calls the engine received, in order.
std::vector<EngineCall> brainCalls() {
    std::vector<EngineCall> out;
    for (const auto& c : fake::calls()) {
        if (!c.function.starts_with("ve_ffi_fn_brain_")) continue;
        // Only the first argument is kept, since that is where an import carries its snapshot. A
        // call without arguments, such as an export, is recorded with an empty string.
        std::string arg = c.args.empty() ? std::string() : std::string(c.args[0].bytes.begin(), c.args[0].bytes.end());
        // The ten characters dropped are the prefix "ve_ffi_fn_", so "ve_ffi_fn_brain_reset"
        // becomes "brain_reset".
        out.push_back({c.function.substr(10), arg, c.thread});
    }
    return out;
}

// For tests that care about the order of operations but not their arguments or threads.
std::vector<std::string> brainOps() {
    std::vector<std::string> out;
    for (const auto& c : brainCalls()) out.push_back(c.op);
    return out;
}

class History : public ::testing::Test {
protected:
    // The scripted export is what makes snapshots traceable: "EXPORTED" on disk means a save took
    // the engine's memory, while a value such as "S1" means the stored snapshot was kept.
    void SetUp() override {
        ffi::ensure_interface();
        fake::reset();
        ASSERT_TRUE(dir.isValid());
        path = dir.path();
        fake::script_result("brain_export_conversation", bytesOf("EXPORTED"));
    }
    void TearDown() override {
        history.reset();
        engine.reset();
        files.reset();
        fake::reset();
    }

    // Builds a history with nothing read yet. Tests that check the load steps themselves start
    // here; the rest use open().
    ChatHistory& make(bool signedIn = true) {
        history = std::make_unique<ChatHistory>(ChatHistory::Services{clock, files.get(), engine.get()});
        history->attachUi(&ui);
        history->setSignedIn(signedIn);
        return *history;
    }

    // The project load's three steps, then everything they queued.
    ChatHistory& open(bool signedIn = true) {
        auto& h = make(signedIn);
        // This is the only step given the project path. The index load and the restore take no
        // path and work on what this step set up, so it must come first.
        h.readChats(path);
        h.loadAiIndexed();
        h.restoreLatestChat();
        settle();
        return h;
    }

    // Waits for work already issued but does not move the clock, so a write held back by the
    // spacing is still held afterwards. The engine is drained first because a save writes the
    // snapshot its export returned; the marker job then goes into the queue behind any write that
    // produced.
    void settle() {
        engine->drain();
        std::promise<void> reached;
        files->submit([&reached] { reached.set_value(); });
        reached.get_future().wait();
    }

    // Engine calls and the chat file's writes run their course; the spacing passes.
    void finishWrites() {
        // The first pass lets exports finish and the first write go out, the clock step releases a
        // write the spacing held, and the second pass waits for that one.
        settle();
        clock->advance(ChatHistory::writeSpacing.count());
        settle();
    }

    // A failed ASSERT returns from this helper only, so the calling test carries on with the
    // failure recorded.
    void store(const QList<Chat>& chats) { ASSERT_TRUE(writeChats(path, chats).has_value()); }
    // A file that cannot be opened gives empty bytes, the same as an empty file. A test that needs
    // to know the file is absent checks for it separately.
    QByteArray fileBytes(const char* name = chatsFileName) {
        QFile f(QDir(path).filePath(q(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Goes through the real decoder, so each use also checks that the written file can be read
    // back. A failed decode is recorded and gives an empty list.
    QList<Chat> onDisk() {
        auto chats = decodeChats(fileBytes());
        EXPECT_TRUE(chats.has_value());
        return chats ? *chats : QList<Chat>{};
    }
    // The pointer points into the caller's list, so callers keep that list in a local variable
    // while they use it. An id that is not there gives null.
    const Chat* onDisk(const QList<Chat>& chats, const QUuid& id) {
        for (const auto& c : chats) {
            if (c.id == id) return &c;
        }
        return nullptr;
    }
    // Adds to the open conversation in the panel only; nothing is saved until the history is asked
    // to persist or leaves the chat.
    void say(const char* text) { ui.messages()->append(message(ChatRole::user, text)); }

    QTemporaryDir dir;
    QString path;
    // The clock stands still unless a test advances it, which makes the write spacing exact and
    // independent of how fast the test runs.
    std::shared_ptr<ManualScheduler> clock = std::make_shared<ManualScheduler>();
    std::unique_ptr<editor_model::SaveQueue> files = std::make_unique<editor_model::SaveQueue>("kestrova.chats");
    std::unique_ptr<EngineConversation> engine = std::make_unique<EngineConversation>();
    AssistantUiState ui;
    std::unique_ptr<ChatHistory> history;
};

// ---- saving and restoring ----

TEST_F(History, TheFirstSaveCreatesTheChatAndAnEmptyConversationSavesNothing) {
    auto& h = open();
    EXPECT_EQ(brainOps(), std::vector<std::string>{"brain_reset"});  // a project without chats
    // With no message yet there is nothing to store, so neither a chat entry nor a file may
    // appear.
    h.persistCurrentChat();
    finishWrites();
    EXPECT_EQ(ui.chatCount(), 0);
    EXPECT_FALSE(QFile::exists(QDir(path).filePath(q(chatsFileName))));

    // An assistant message is enough to create the chat but does not give it a title, hence "New
    // chat" below.
    ui.messages()->append(message(ChatRole::assistant, "Demo is on the timeline."));
    h.persistCurrentChat();
    finishWrites();
    ASSERT_EQ(ui.chatCount(), 1);
    ASSERT_TRUE(ui.currentChatId().has_value());
    const auto saved = onDisk();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].id, *ui.currentChatId());
    EXPECT_EQ(saved[0].title, q("New chat"));
    // The memory was reset for this conversation, so its export is this chat's.
    EXPECT_EQ(saved[0].brainSnapshot, q("EXPORTED"));
    EXPECT_EQ(saved[0].messages, ui.messages()->messages());

    // The first user message supplies the title, with the space and newline around it trimmed. The
    // count of one shows the save updated the existing chat rather than adding another.
    say("  Cut the intro\n");
    h.persistCurrentChat();
    finishWrites();
    EXPECT_EQ(onDisk()[0].title, q("Cut the intro"));
    EXPECT_EQ(onDisk().size(), 1);
}

TEST_F(History, OpeningRestoresTheLatestChatEarliestInTheFileOnATie) {
    const Chat older = chat("older", 100, {message(ChatRole::user, "a")}, "S0");
    const Chat first = chat("first", 200, {message(ChatRole::user, "b")}, "S1");
    const Chat second = chat("second", 200, {message(ChatRole::user, "c")}, "S2");
    // The newest time is 200 and two chats share it. "first" stands before "second" in the file,
    // so it wins, although "older" comes before both.
    store({older, first, second});
    open();
    EXPECT_EQ(ui.currentChatId(), first.id);
    EXPECT_EQ(ui.messages()->messages(), first.messages);
    // One import and nothing else: restoring a chat that has a snapshot needs no reset beforehand.
    const std::vector<EngineCall> expected{{"brain_import_conversation", "S1", "kestrova.brain"}};
    EXPECT_EQ(brainCalls(), expected);
    EXPECT_EQ(history->memoryOwner().chat, first.id);
}

TEST_F(History, OpeningWhileSignedOutShowsTheChatWithoutTheEngine) {
    const Chat only = chat("only", 100, {message(ChatRole::user, "a")}, "S1");
    store({only});
    // Signed out, the messages still come from the file, but the engine must not be called at all,
    // neither now nor by the save below.
    auto& h = open(false);
    EXPECT_EQ(ui.messages()->messages(), only.messages);
    EXPECT_TRUE(brainCalls().empty());
    // A save now has no memory of this chat to take: it keeps its snapshot.
    say("more");
    h.persistCurrentChat();
    finishWrites();
    EXPECT_TRUE(brainCalls().empty());
    EXPECT_EQ(onDisk()[0].brainSnapshot, q("S1"));
    EXPECT_EQ(onDisk()[0].messages.size(), 2);

    // Signing in brings the chat's memory back, on the worker; saves then take it.
    h.signedInAgain();
    say("again");
    h.persistCurrentChat();
    finishWrites();
    const std::vector<EngineCall> expected{{"brain_import_conversation", "S1", "kestrova.brain"},
                                           {"brain_export_conversation", "", "kestrova.brain"}};
    EXPECT_EQ(brainCalls(), expected);
    EXPECT_EQ(onDisk()[0].brainSnapshot, q("EXPORTED"));
}

TEST_F(History, AnInterruptedAnalysisBecomesARetryableErrorWrittenOnce) {
    // Retry and consent are both filled in so the test can tell which of them outlives the
    // interruption.
    ChatMsg running = message(ChatRole::assistant, "Analyzing 2 of 5…", true);
    running.retry = RetryAnalyze{q("M"), q("C"), q("why?")};
    running.consent = IndexConsent{q("C"), 3, 1, true, {}, {}, true};
    const ChatMsg finished = message(ChatRole::assistant, "done", false);
    const Chat c = chat("c", 100, {message(ChatRole::user, "why?"), running, finished}, "S1");
    store({c});
    open();
    // Flagging the message saves the chat by itself, and that first write goes out without the
    // clock being moved.
    EXPECT_EQ(history->chatFileWrites(), 1);
    const auto& shown = ui.messages()->messages();
    ASSERT_EQ(shown.size(), 3);
    // Built from an empty message, so the comparison also proves that the consent is dropped. Id
    // and retry carry over: the same message can be addressed again and the analysis started once
    // more.
    ChatMsg expected;
    expected.id = running.id;
    expected.role = ChatRole::error;
    expected.text = q("Analysis was interrupted before it finished.");
    expected.retry = running.retry;
    expected.pending = false;
    EXPECT_EQ(shown[1], expected);
    // Pending set to false means finished, so this message must come through untouched.
    EXPECT_EQ(shown[2], finished);
    finishWrites();
    EXPECT_EQ(onDisk()[0].messages, shown);
    // Imported first, so the save after the flagging takes this chat's memory.
    EXPECT_EQ(brainOps(), (std::vector<std::string>{"brain_import_conversation", "brain_export_conversation"}));
}

// ---- the engine's memory belongs to one chat ----

TEST_F(History, SwitchingImportsTheChosenChatBeforeItIsSaved) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    // The pending message in b gives the switch something to flag, and so a reason to save b
    // straight away. That save is what would go wrong if it exported before b's memory was
    // imported.
    const Chat b = chat("b", 100, {message(ChatRole::user, "b"), message(ChatRole::assistant, "…", true)}, "SB");
    store({a, b});
    auto& h = open();
    // Forgets the calls made while opening. It clears the scripted results too, so the export has
    // to be scripted again.
    fake::reset();
    fake::script_result("brain_export_conversation", bytesOf("NEW-B"));
    h.switchTo(b);
    finishWrites();
    // The first export saves a while the memory is still a's. The import then hands the memory to
    // b, and only after that does the second export belong to b.
    EXPECT_EQ(brainCalls(), (std::vector<EngineCall>{{"brain_export_conversation", "", "kestrova.brain"},
                                                     {"brain_import_conversation", "SB", "kestrova.brain"},
                                                     {"brain_export_conversation", "", "kestrova.brain"}}));
    const auto saved = onDisk();
    EXPECT_EQ(onDisk(saved, b.id)->brainSnapshot, q("NEW-B"));
    EXPECT_EQ(onDisk(saved, b.id)->messages[1].role, ChatRole::error);
}

TEST_F(History, AFailedImportKeepsTheChosenChatsSnapshot) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    const Chat b = chat("b", 100, {message(ChatRole::user, "b"), message(ChatRole::assistant, "…", true)}, "SB");
    store({a, b});
    auto& h = open();
    // Scripted after opening, so a's own import succeeded and only the import for b fails.
    shell::test::fail("brain_import_conversation", ffi::FfiError::Parse("unreadable"));
    h.switchTo(b);
    say("and now?");
    h.persistCurrentChat();
    finishWrites();
    const auto saved = onDisk();
    // After the failed import the memory belongs to no chat, so a save has nothing to take for b
    // and keeps "SB". The messages are saved all the same: the stored two, the second now flagged,
    // plus "and now?".
    EXPECT_EQ(onDisk(saved, b.id)->brainSnapshot, q("SB"));
    EXPECT_EQ(onDisk(saved, b.id)->messages.size(), 3);
    EXPECT_TRUE(h.memoryOwner().none());
    // A's own memory was taken before the switch.
    EXPECT_EQ(onDisk(saved, a.id)->brainSnapshot, q("EXPORTED"));
}

// ---- new, switch, delete ----

TEST_F(History, ANewChatSavesTheOldOneResetsAndClearsTheComposer) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    store({a});
    auto& h = open();
    // Attachments, the open list and the search text are set so the test can see the new chat
    // clear all three. Switching treats the attachments differently.
    ui.setChatAttachments({{QUuid::createUuid(), demos::ChatAttachment::Kind::image, q("/i.png"), q("i.png")}});
    ui.setShowChatList(true);
    ui.setChatSearch(q("dog"));
    say("one more");
    h.startNewChat();
    finishWrites();
    // The import comes from opening. The export must come before the reset, or the old chat would
    // be saved with an emptied memory.
    EXPECT_EQ(brainOps(), (std::vector<std::string>{"brain_import_conversation", "brain_export_conversation",
                                                    "brain_reset"}));
    EXPECT_EQ(onDisk()[0].messages.size(), 2);
    EXPECT_EQ(ui.messages()->rowCount(), 0);
    EXPECT_FALSE(ui.currentChatId().has_value());
    EXPECT_EQ(ui.attachmentCount(), 0);
    EXPECT_FALSE(ui.showChatList());
    EXPECT_TRUE(ui.chatSearch().isEmpty());
    EXPECT_EQ(ui.chatCount(), 1);  // nothing until the new conversation has a message

    say("second chat");
    h.persistCurrentChat();
    finishWrites();
    // The new conversation gets its own entry at the end of the list and leaves the old chat
    // alone.
    ASSERT_EQ(onDisk().size(), 2);
    EXPECT_EQ(onDisk()[1].title, q("second chat"));
}

TEST_F(History, SwitchingKeepsAttachmentsAndClosesTheList) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    const Chat b = chat("b", 100, {message(ChatRole::user, "b")}, "SB");
    store({a, b});
    auto& h = open();
    const QList<demos::ChatAttachment> attached{{QUuid::createUuid(), demos::ChatAttachment::Kind::repository, q("/r"), q("r")}};
    // Attachments belong to the composer rather than to a chat, so they follow the user through a
    // switch, while the list and its search are closed.
    ui.setChatAttachments(attached);
    ui.setShowChatList(true);
    ui.setChatSearch(q("b"));
    h.switchTo(b);
    EXPECT_EQ(ui.currentChatId(), b.id);
    EXPECT_EQ(ui.messages()->messages(), b.messages);
    EXPECT_EQ(ui.chatAttachments(), attached);
    EXPECT_FALSE(ui.showChatList());
    EXPECT_TRUE(ui.chatSearch().isEmpty());
}

TEST_F(History, ChoosingTheCurrentChatAgainKeepsItsLatestMessagesAndMemory) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    store({a});
    auto& h = open();
    say("latest");
    // The passed copy holds one message and the panel two. Loading the copy would drop "latest",
    // so only the save may happen.
    h.switchTo(a);  // the list's copy of the chat predates this message
    finishWrites();
    EXPECT_EQ(ui.messages()->rowCount(), 2);
    // The memory already is this chat's: importing its older snapshot would lose the newest turn.
    EXPECT_EQ(brainOps(), (std::vector<std::string>{"brain_import_conversation", "brain_export_conversation"}));
    EXPECT_EQ(onDisk()[0].messages.size(), 2);
}

TEST_F(History, DeletingAnotherChatLeavesThePanelAndTheMemory) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    const Chat b = chat("b", 100, {message(ChatRole::user, "b")}, "SB");
    store({a, b});
    auto& h = open();
    // Clears the import made while opening, so any call seen below was caused by the deletion.
    fake::reset();
    ui.setShowChatList(true);
    ui.setChatAttachments({{QUuid::createUuid(), demos::ChatAttachment::Kind::image, q("/i.png"), q("i.png")}});
    h.deleteChat(b);
    finishWrites();
    EXPECT_TRUE(brainCalls().empty());
    EXPECT_EQ(ui.currentChatId(), a.id);
    EXPECT_EQ(ui.messages()->messages(), a.messages);
    EXPECT_TRUE(ui.showChatList());
    EXPECT_EQ(ui.attachmentCount(), 1);
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk()[0].id, a.id);

    // Deleting the open chat empties the panel and resets the memory. Unlike a new chat started by
    // the user, it leaves the list open and the attachments in place.
    h.deleteChat(a);
    finishWrites();
    EXPECT_EQ(brainOps(), std::vector<std::string>{"brain_reset"});
    EXPECT_EQ(ui.messages()->rowCount(), 0);
    EXPECT_FALSE(ui.currentChatId().has_value());
    EXPECT_TRUE(ui.showChatList());
    EXPECT_EQ(ui.attachmentCount(), 1);
    // The last deletion writes an empty array; the file itself stays.
    EXPECT_EQ(fileBytes(), QByteArray("[]"));
}

// ---- messages addressed by chat and id ----

TEST_F(History, AnUpdateReachesItsOwnChatWhateverIsOpen) {
    ChatMsg progress = message(ChatRole::assistant, "Indexing…", true);
    const Chat a = chat("a", 100, {message(ChatRole::user, "a"), progress}, "SA");
    const Chat b = chat("b", 200, {message(ChatRole::user, "b")}, "SB");
    store({a, b});
    auto& h = open();
    ASSERT_EQ(ui.currentChatId(), b.id);
    // Chat a is not open, as b is newer (200 against 100), so the change has to reach the stored
    // copy of a and its file without touching the panel.
    h.updateMessage(a.id, progress.id, [](ChatMsg& m) {
        m.text = q("Indexed.");
        m.pending = false;
    });
    finishWrites();
    EXPECT_EQ(ui.messages()->messages(), b.messages);
    auto saved = onDisk();
    ASSERT_EQ(onDisk(saved, a.id)->messages.size(), 2);
    EXPECT_EQ(onDisk(saved, a.id)->messages[1].text, q("Indexed."));
    EXPECT_EQ(onDisk(saved, a.id)->messages[1].pending, std::optional<bool>(false));
    EXPECT_EQ(onDisk(saved, b.id)->messages, b.messages);

    h.deleteChat(a);
    finishWrites();
    const QByteArray before = fileBytes();
    // The chat is gone, so a late update finds nothing and is dropped. Identical bytes show that
    // the chat was not brought back.
    h.updateMessage(a.id, progress.id, [](ChatMsg& m) { m.text = q("late"); });
    finishWrites();
    EXPECT_EQ(fileBytes(), before);
    EXPECT_EQ(ui.messages()->messages(), b.messages);
}

TEST_F(History, APostedMessageLandsInTheCurrentChatAndOnDisk) {
    auto& h = open();
    // Posting both appends and saves: no separate persist call is made before the file is checked.
    h.postAssistantMessage(q("Built a demo."));
    finishWrites();
    ASSERT_EQ(ui.messages()->rowCount(), 1);
    EXPECT_EQ(ui.messages()->messages()[0].text, q("Built a demo."));
    ASSERT_EQ(onDisk().size(), 1);
    EXPECT_EQ(onDisk()[0].messages, ui.messages()->messages());
    // A flow that started before the first save addresses the same chat by the id
    // reserved for it.
    const QUuid flowChat = h.conversationId();
    EXPECT_EQ(flowChat, *ui.currentChatId());
}

// ---- bad files are set aside, never written over ----

TEST_F(History, AnUndecodableChatFileIsSetAsideBeforeTheFirstWrite) {
    // Kept as exact bytes because the test compares the set-aside file with them byte for byte.
    const QByteArray bad =
        R"([{"id":"AA1D0C2A-3B4C-4D5E-8F90-A1B2C3D4E5F6","title":"t","updated":"2025-12-06T05:46:40Z",)"
        R"("messages":[{"id":"6F1D0C2A-3B4C-4D5E-8F90-A1B2C3D4E5F6","role":"system","text":"x"}],"brainSnapshot":""}])";
    {
        QFile f(QDir(path).filePath(q(chatsFileName)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bad);
    }
    // Uses make() rather than open() so the result of readChats can be checked.
    auto& h = make();
    EXPECT_FALSE(h.readChats(path));
    h.restoreLatestChat();
    EXPECT_EQ(ui.chatCount(), 0);
    say("hello");
    h.persistCurrentChat();
    finishWrites();
    const QStringList aside = QDir(path).entryList({q("ai_chats.unreadable-*.json")});
    ASSERT_EQ(aside.size(), 1);
    // The name carries a UTC time as eight digits, T, six digits and Z.
    EXPECT_TRUE(QRegularExpression(q("^ai_chats\\.unreadable-\\d{8}T\\d{6}Z\\.json$")).match(aside[0]).hasMatch());
    QFile kept(QDir(path).filePath(aside[0]));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), bad);
    ASSERT_EQ(onDisk().size(), 1);
    // Only once: the next write replaces the new file.
    say("again");
    h.persistCurrentChat();
    finishWrites();
    EXPECT_EQ(QDir(path).entryList({q("ai_chats.unreadable-*.json")}).size(), 1);
    EXPECT_EQ(onDisk()[0].messages.size(), 2);
}

TEST_F(History, AnIndexSaveThatCannotEncodeKeepsTheFile) {
    // The spelling differs on purpose from what a save produces: lower-case key, whole-number
    // seconds and a key that is not a UUID. Any rewrite would therefore show in the bytes.
    const QByteArray stored =
        R"({"0e984725-c51c-4bf4-9960-e1c80e27aba0":[{"indexId":"i","videoId":"v","startSec":5,"durSec":60}],"x":[]})";
    {
        QFile f(QDir(path).filePath(q(indexFileName)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(stored);
    }
    auto& h = open();
    // Only the entry with the UUID key is loaded; "x" is skipped.
    ASSERT_EQ(ui.aiIndexed().size(), 1u);
    AiIndexed indexed = ui.aiIndexed();
    // JSON has no way to write NaN, so the encoding fails and the file must stay byte for byte as
    // it was.
    indexed.begin()->second[0].startSec = std::nan("");
    ui.setAiIndexed(indexed);
    h.saveAiIndexed();
    settle();
    EXPECT_EQ(fileBytes(indexFileName), stored);

    indexed.begin()->second[0].startSec = 5;
    ui.setAiIndexed(indexed);
    h.saveAiIndexed();
    settle();
    // With a valid number the save goes through, showing the earlier failure did not block later
    // ones. The key is now upper case, the seconds carry a decimal and "x" is gone.
    EXPECT_EQ(fileBytes(indexFileName),
              QByteArray(R"({"0E984725-C51C-4BF4-9960-E1C80E27ABA0":[{"indexId":"i","videoId":"v","startSec":5.0,"durSec":60.0}]})"));
}

// ---- the main thread never waits for the engine ----

TEST_F(History, EngineCallsWaitOnTheWorkerInTheOrderTheyWereMade) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    const Chat b = chat("b", 100, {message(ChatRole::user, "b")}, "SB");
    store({a, b});
    auto& h = open();
    fake::reset();
    fake::script_result("brain_export_conversation", bytesOf("A2"));
    // Holding the export stops the worker at its first call, so everything below is queued behind
    // it while the main thread goes on.
    fake::hold("brain_export_conversation");
    say("a2");
    h.startNewChat();  // saves a (held export), then resets
    say("fresh");
    h.switchTo(b);     // saves the new chat, then imports b
    // Back at once, showing b, with nothing sent from this thread.
    EXPECT_EQ(ui.currentChatId(), b.id);
    EXPECT_EQ(ui.messages()->messages(), b.messages);
    EXPECT_TRUE(brainCalls().empty());
    // Waits until the worker has really reached the held export, so the release below frees a call
    // that is waiting.
    ASSERT_TRUE(shell::test::waitFor([] { return fake::held_calls("brain_export_conversation") == 1; }));
    fake::release("brain_export_conversation");
    finishWrites();
    // In order: a's save, the reset for the new chat, the new chat's save, and the import of b.
    // Any other order would store one chat's memory under another.
    const std::vector<std::string> issued{"brain_export_conversation", "brain_reset", "brain_export_conversation",
                                          "brain_import_conversation"};
    EXPECT_EQ(brainOps(), issued);
    for (const auto& call : brainCalls()) EXPECT_EQ(call.thread, "kestrova.brain") << call.op;
    const auto saved = onDisk();
    ASSERT_EQ(saved.size(), 3);
    EXPECT_EQ(onDisk(saved, a.id)->brainSnapshot, q("A2"));
    EXPECT_EQ(saved[2].brainSnapshot, q("A2"));  // the new chat claimed the memory reset for it
    EXPECT_EQ(saved[2].title, q("fresh"));
}

TEST_F(History, ManySavesInASecondWriteAFewTimesAndEndWithTheLast) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    store({a});
    auto& h = open();
    const int before = h.chatFileWrites();
    // Twenty saves 50 ms apart cover one second of the clock. Draining the engine on each pass
    // lets that save's export finish before time moves on.
    for (int i = 0; i < 20; ++i) {
        say(qPrintable(QString::number(i)));
        h.persistCurrentChat();
        engine->drain();
        clock->advance(50);
    }
    finishWrites();
    clock->advance(1000);
    settle();
    // One write per save would be twenty. The upper bound shows that saves are merged, the lower
    // one that they are not all put off until the end.
    EXPECT_LE(h.chatFileWrites() - before, 5);
    EXPECT_GE(h.chatFileWrites() - before, 2);
    EXPECT_EQ(onDisk()[0].messages, ui.messages()->messages());
    // The stored message plus the twenty added ones: the last write has to hold the newest state,
    // not the one that was current when the spacing began.
    EXPECT_EQ(onDisk()[0].messages.size(), 21);
}

TEST_F(History, LeavingWritesWhatTheSpacingHeldBack) {
    const Chat a = chat("a", 200, {message(ChatRole::user, "a")}, "SA");
    store({a});
    auto& h = open();
    say("one");
    h.persistCurrentChat();
    // Lets the first save get as far as its write, so that the second falls within the spacing.
    engine->drain();
    say("two");
    h.persistCurrentChat();  // within the spacing: held back
    h.finishLeaving();
    // The clock is deliberately not moved: leaving has to write the held save itself. Three
    // messages on disk are the stored one, "one" and "two".
    settle();
    EXPECT_EQ(onDisk()[0].messages.size(), 3);
}

}  // namespace
}  // namespace kestrova::assistant
