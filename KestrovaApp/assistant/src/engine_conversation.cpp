#include "assistant/engine_conversation.hpp"

#include "kestrova/ve_ffi/operations.hpp"
#include "ve_core/log.hpp"

#include <QCoreApplication>
#include <QMetaObject>

namespace kestrova::assistant {

namespace ffi = kestrova::ve_ffi;

struct EngineConversation::Inbox {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> ready;  // main-thread parts, in call order
    std::size_t unfinished = 0;               // queued calls whose part has not run yet

    void deliver() {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex);
                if (ready.empty()) return;
                next = std::move(ready.front());
                ready.pop_front();
            }
            if (next) next();
            {
                std::lock_guard lock(mutex);
                --unfinished;
            }
            changed.notify_all();
        }
    }
};

EngineConversation::EngineConversation(std::string threadName)
    : inbox_(std::make_shared<Inbox>()), worker_(std::move(threadName)) {}

EngineConversation::~EngineConversation() = default;

EngineConversation& EngineConversation::shared() {
    static const bool loggerFirst = (ve_core::log::logger("kestrova::assistant::engine"), true);
    static EngineConversation conversation;
    (void)loggerFirst;
    return conversation;
}

void EngineConversation::queue(std::function<std::function<void()>()> work) {
    {
        std::lock_guard lock(inbox_->mutex);
        ++inbox_->unfinished;
    }
    std::weak_ptr<Inbox> weak = inbox_;
    worker_.submit([work = std::move(work), weak] {
        std::function<void()> then;
        try {
            then = work();
        } catch (...) {
            ve_core::log::logger("kestrova::assistant::engine").error("a conversation call failed");
        }
        auto inbox = weak.lock();
        if (!inbox) return;
        {
            std::lock_guard lock(inbox->mutex);
            inbox->ready.push_back(std::move(then));
        }
        inbox->changed.notify_all();
        if (auto* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(app, [weak] {
                if (auto alive = weak.lock()) alive->deliver();
            }, Qt::QueuedConnection);
        }
    });
}

std::uint64_t EngineConversation::reset(std::function<void()> done) {
    const std::uint64_t token = nextFresh_++;
    queue([this, token, done = std::move(done)]() -> std::function<void()> {
        ffi::brain_reset();
        {
            std::lock_guard lock(ownerMutex_);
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

void EngineConversation::deliver() { inbox_->deliver(); }

void EngineConversation::drain() {
    for (;;) {
        {
            std::unique_lock lock(inbox_->mutex);
            if (inbox_->unfinished == 0) return;
            inbox_->changed.wait(lock, [this] { return !inbox_->ready.empty() || inbox_->unfinished == 0; });
        }
        inbox_->deliver();
    }
}

MemoryOwner EngineConversation::owner() const {
    std::lock_guard lock(ownerMutex_);
    return owner_;
}

}  // namespace kestrova::assistant
