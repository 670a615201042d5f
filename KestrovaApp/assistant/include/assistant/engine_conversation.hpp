#pragma once
// The engine's conversation calls (export, import, reset, and a chat turn) off the
// main thread: they run one at a time in call order on the worker
// "kestrova.brain", and each result is handed back to the main thread. The engine
// holds one conversation memory per process, so the worker also records whose it
// is: a saved chat's after that chat's snapshot was imported, a fresh one's after
// a reset, nobody's after a failed import.
#include "assistant/reply_worker.hpp"

#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kestrova::assistant {

// Whose conversation the engine's memory holds.
struct MemoryOwner {
    QUuid chat;               // a saved chat, or null
    std::uint64_t fresh = 0;  // a reset made for a conversation not saved yet, or 0

    bool none() const { return chat.isNull() && fresh == 0; }
    friend bool operator==(const MemoryOwner&, const MemoryOwner&) = default;
};

class EngineConversation {
public:
    explicit EngineConversation(std::string threadName = "kestrova.brain");
    // Runs what is queued to its end first.
    ~EngineConversation();
    EngineConversation(const EngineConversation&) = delete;
    EngineConversation& operator=(const EngineConversation&) = delete;

    // The process's one worker, made on first use.
    static EngineConversation& shared();

    // Drops the memory for a new conversation; returns the token that conversation
    // claims the memory with when it is first saved.
    std::uint64_t reset(std::function<void()> done = {});
    // Replaces the memory by `chat`'s snapshot; `done(true)` when the engine took it.
    void import(QUuid chat, std::string snapshot, std::function<void(bool)> done = {});
    // The memory's export for `chat`, or nothing when the memory is not that chat's;
    // a fresh memory of token `claim` (non-zero) becomes `chat`'s first.
    void exportFor(QUuid chat, std::uint64_t claim, std::function<void(std::optional<std::string>)> done);
    // Any other engine work that must keep its place among these calls (a chat
    // turn). `work` runs on the worker and returns what to run on the main thread.
    void submit(std::function<std::function<void()>()> work);

    // Waits for everything queued so far, including what its results queue, and
    // runs their main-thread parts now. For leaving an editor and for tests.
    void drain();
    // Main-thread parts waiting to run.
    void deliver();

    // The owner as the last finished call left it (worker state, read under lock).
    MemoryOwner owner() const;

private:
    void queue(std::function<std::function<void()>()> work);

    mutable std::mutex ownerMutex_;
    MemoryOwner owner_;
    std::uint64_t nextFresh_ = 1;  // main thread
    // Last, so that it finishes its work while the owner record still stands.
    ReplyWorker worker_;
};

}  // namespace kestrova::assistant
