/*
 * Queues calls on the engine's one conversation memory to a worker and keeps a record of whose
 * memory it holds. A reset leaves the memory with a token instead of a chat, an import gives it to
 * a chat, and an export goes ahead only for the owning chat or for one presenting the current
 * token. Jobs do not call `done` themselves: they return a closure for it to the worker. The owner
 * record is shared between threads under `ownerMutex_`, which is not held during engine calls.
 */
#include "assistant/engine_conversation.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "ve_core/log.hpp"

namespace kestrova::assistant {

namespace ffi = kestrova::ve_ffi;

EngineConversation::EngineConversation(std::string threadName)
    : worker_(std::move(threadName), "kestrova::assistant::engine", "a conversation call failed") {}

EngineConversation::~EngineConversation() = default;

EngineConversation& EngineConversation::shared() {
    // Function statics are destroyed in reverse order, so static state set up by this first logger
    // call outlives the conversation, whose jobs log too.
    static const bool loggerFirst = (ve_core::log::logger("kestrova::assistant::engine"), true);
    static EngineConversation conversation;
    (void)loggerFirst;
    return conversation;
}

void EngineConversation::queue(std::function<std::function<void()>()> work) { worker_.submit(std::move(work)); }

std::uint64_t EngineConversation::reset(std::function<void()> done) {
    // Taken at call time, so the caller has the token before the queued reset has run.
    const std::uint64_t token = nextFresh_++;
    queue([this, token, done = std::move(done)]() -> std::function<void()> {
        ffi::brain_reset();
        {
            std::lock_guard lock(ownerMutex_);
            // No chat owns the fresh memory yet; the token stands in until an export claims it.
            owner_ = MemoryOwner{QUuid(), token};
        }
        return done;
    });
    return token;
}

void EngineConversation::import(QUuid chat, std::string snapshot, std::function<void(bool)> done) {
    queue([this, chat, snapshot = std::move(snapshot), done = std::move(done)]() -> std::function<void()> {
        {
            // The memory already is this chat's, and newer than any snapshot of it.
            std::lock_guard lock(ownerMutex_);
            if (!chat.isNull() && owner_.chat == chat) return done ? std::function<void()>([done] { done(true); }) : nullptr;
        }
        auto imported = ffi::brain_import_conversation(snapshot);
        if (!imported) {
            ve_core::log::logger("kestrova::assistant::engine")
                .info("the chat's memory was not given back: {}", imported.error().description());
        }
        const bool ok = imported.has_value();
        {
            std::lock_guard lock(ownerMutex_);
            // A failed import also drops the previous owner, so that chat can no longer export
            // this memory as its own.
            owner_ = ok ? MemoryOwner{chat, 0} : MemoryOwner{};
        }
        if (!done) return {};
        return [done, ok] { done(ok); };
    });
}

void EngineConversation::exportFor(QUuid chat, std::uint64_t claim,
                                   std::function<void(std::optional<std::string>)> done) {
    queue([this, chat, claim, done = std::move(done)]() -> std::function<void()> {
        std::optional<std::string> snapshot;
        bool owned = false;
        {
            std::lock_guard lock(ownerMutex_);
            if (owner_.chat == chat && !chat.isNull()) {
                owned = true;
            } else if (claim != 0 && owner_.fresh == claim) {
                // A claim works for one chat. If reset returned 7, an export for A with 7 makes A
                // the owner and clears the token; a later export for B with 7 gets no snapshot. A
                // itself keeps matching by its id.
                owner_ = MemoryOwner{chat, 0};
                owned = true;
            }
        }
        if (owned) snapshot = ffi::brain_export_conversation();
        if (!done) return {};
        return [done, snapshot = std::move(snapshot)]() mutable { done(std::move(snapshot)); };
    });
}

void EngineConversation::submit(std::function<std::function<void()>()> work) { queue(std::move(work)); }

void EngineConversation::deliver() { worker_.deliver(); }

void EngineConversation::drain() { worker_.drain(); }

MemoryOwner EngineConversation::owner() const {
    std::lock_guard lock(ownerMutex_);
    return owner_;
}

}  // namespace kestrova::assistant
