#pragma once
// Delivers a document's event batches to whole-document subscribers and to the
// subscribers of single containers. A container's subscribers also hear of changes in
// every container nested below it; container subscribers hear of a batch before the
// whole-document subscribers.
//
// A batch emitted while this thread is inside any delivery of this observer (a
// subscriber edited the document) is queued and goes out after the running batch, in
// the order queued; only the outermost emitter of a thread drains its queue.
#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "vesk/document/arena/doc_arena.hpp"
#include "vesk/document/events/registry.hpp"
#include "vesk/document/events/subscription_slot.hpp"
#include "vesk/document/state/events.hpp"
#include "vesk/document/sync/plain_lock.hpp"
#include "vesk/primitives/container_id.hpp"
#include "vesk/primitives/container_idx.hpp"

namespace vesk {

// The whole document (no container), or one container. The whole document first,
// then containers by index.
struct SubscriptionKey {
    std::optional<ContainerIdx> container;

    static SubscriptionKey root() { return SubscriptionKey{}; }
    static SubscriptionKey of(ContainerIdx idx) { return SubscriptionKey{idx}; }
    friend bool operator==(const SubscriptionKey&, const SubscriptionKey&) = default;
    friend std::strong_ordering operator<=>(const SubscriptionKey& a, const SubscriptionKey& b) {
        if (a.container.has_value() != b.container.has_value()) {
            return a.container.has_value() ? std::strong_ordering::greater : std::strong_ordering::less;
        }
        if (!a.container.has_value()) return std::strong_ordering::equal;
        return a.container->raw() <=> b.container->raw();
    }
};

// What one subscriber receives.
struct SubscriberEvent {
    // The subscribed container; none for whole-document subscribers.
    std::optional<ContainerID> current_target;
    // The changes this subscriber is told of, in the batch's order (borrowed from it).
    std::vector<const ContainerEvent*> events;
    // The batch, for its versions, origin and trigger.
    const DocEvent* batch = nullptr;
};

class EventObserver {
public:
    using Callback = std::function<void(const SubscriberEvent&)>;

    explicit EventObserver(std::shared_ptr<DocArena> arena);
    EventObserver(const EventObserver&) = delete;
    EventObserver& operator=(const EventObserver&) = delete;

    Subscription subscribe(SubscriptionKey key, Callback callback, std::function<void()> after_unsubscribe = {});
    bool is_empty() const { return registry_->is_empty(); }

    // Delivers the batch, or queues it when this thread is delivering already; then
    // delivers what this thread queued meanwhile.
    void emit(DocEvent batch);

private:
    using Registry = SubscriberRegistry<SubscriptionKey, SubscriberEvent>;
    // A thread's turn as emitter: the batches it queued meanwhile, oldest first from
    // `next`. Kept in a vector whose room is reused, so a turn allocates nothing.
    struct ThreadQueue {
        std::thread::id thread;
        std::vector<DocEvent> waiting;
        std::size_t next = 0;
    };

    void deliver(const DocEvent& batch);
    // Pops this thread's next queued batch, or ends its turn as emitter.
    std::optional<DocEvent> next_queued(std::thread::id me);

    std::shared_ptr<DocArena> arena_;
    std::shared_ptr<Registry> registry_;
    PlainMutex<std::vector<ThreadQueue>> queues_;
};

}  // namespace vesk
