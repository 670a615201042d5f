#pragma once
// The project's chats kept in step with the conversation on screen, the chat file
// and the engine's conversation memory. Lives on the main thread; the engine calls
// run on the conversation worker and the file writes on the save queue, each in
// the order they were made.
//
// The engine's memory is one per process. A chat's snapshot is replaced only by an
// export of memory that is known to be that chat's (imported for it, or reset for
// it while it was new); otherwise the chat keeps the snapshot it had.
#include "assistant/assistant_hooks.hpp"
#include "assistant/engine_conversation.hpp"
#include "assistant/records/chat.hpp"
#include "editor_model/session/save_queue.hpp"
#include "editor_model/session/scheduler.hpp"

#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kestrova::assistant {

class ChatHistory final : public AssistantHooks {
public:
    // At most one chat-file write per this spacing; saves in between are written
    // together by the next one.
    static constexpr std::chrono::milliseconds writeSpacing{250};

    // Whatever is left empty gets the application's own: timers, the process-wide
    // save queue and conversation worker. Each must outlive the history.
    struct Services {
        std::shared_ptr<editor_model::Scheduler> scheduler;
        editor_model::SaveQueue* files = nullptr;
        EngineConversation* engine = nullptr;
    };

    ChatHistory();
    explicit ChatHistory(Services services);
    ~ChatHistory() override;

    // Opening a project: the chat file, the index file, then the latest chat.
    bool readChats(const QString& projectPath) override;
    void loadAiIndexed() override;
    void restoreLatestChat() override;

    void persistCurrentChat() override;
    std::optional<std::string> currentChatSnapshot() override;
    void postAssistantMessage(const QString& text) override;
    void setSignedIn(bool signedIn) override;
    void signedInAgain() override;
    void finishLeaving() override;

    void startNewChat() override;
    void switchTo(const Chat& chat) override;
    void deleteChat(const Chat& chat) override;
    void closeHistory() override;
    void flagInterruptedAnalyses();
    // Rewrites (or, when absent, appends) message `messageId` of chat `chatId`
    // through `change`, then saves: the conversation on screen when it is that chat
    // (or its id is the one reserved for it while unsaved), otherwise the saved chat
    // of that id. A chat that no longer exists drops the update.
    void updateMessage(const QUuid& chatId, const QUuid& messageId,
                       const std::function<void(ChatMsg&)>& change) override;
    // The id the conversation on screen is saved under: currentChatId, or the id
    // reserved for it before its first save.
    QUuid conversationId() const override;

    // Writes the analysed windows (after an analysis stored some).
    void saveAiIndexed();

    MemoryOwner memoryOwner() const { return engine_->owner(); }
    // Chat-file writes handed to the save queue so far.
    int chatFileWrites() const { return chatFileWrites_; }
    const QString& projectPath() const { return projectPath_; }

private:
    void requestWrite();
    void writeNow();
    void resetMemoryForNewConversation();
    void showConversation(const QList<ChatMsg>& messages);
    void importFor(const Chat& chat);

    std::shared_ptr<editor_model::Scheduler> scheduler_;
    editor_model::SaveQueue* files_;
    EngineConversation* engine_;
    QString projectPath_;
    bool signedIn_ = false;
    QUuid reservedId_ = QUuid::createUuid();
    std::uint64_t freshToken_ = 0;  // the reset this conversation may claim the memory of
    std::shared_ptr<std::atomic<bool>> setAsideChats_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> setAsideIndex_ = std::make_shared<std::atomic<bool>>(false);
    bool writeWanted_ = false;
    std::unique_ptr<editor_model::ScheduledWait> spacing_;
    int chatFileWrites_ = 0;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

}  // namespace kestrova::assistant
