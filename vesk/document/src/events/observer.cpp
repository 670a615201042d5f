/*
 * Hands batches of document changes to subscribers, one batch at a time on a given thread. A
 * thread's entry in `queues_` marks a delivery in progress there: an emit made from inside a
 * callback only queues its batch, and the outer emit delivers it later. Within a batch,
 * subscribers of single containers run first and those of the whole document last.
 */
#include "vesk/document/events/observer.hpp"

#include <utility>

#include "vesk/primitives/fatal.hpp"

namespace vesk {

EventObserver::EventObserver(std::shared_ptr<DocArena> arena)
    : arena_(std::move(arena)), registry_(Registry::make()) {}

Subscription EventObserver::subscribe(SubscriptionKey key, Callback callback, std::function<void()> after_unsubscribe) {
    return registry_->subscribe(
        key,
        [cb = std::move(callback)](const SubscriberEvent& e) {
            cb(e);
            // The callback returns nothing, so the registry is told true after every call.
            return true;
        },
        std::move(after_unsubscribe));
}

void EventObserver::emit(DocEvent batch) {
    const std::thread::id me = std::this_thread::get_id();
    {
        auto queues = queues_.lock();
        for (ThreadQueue& q : *queues) {
            if (q.thread == me) {
                // A nested emit returns before its batch is seen by anyone. If a callback for
                // batch A emits B and then C, the order stays A, B, C.
                q.waiting.push_back(std::move(batch));
                return;
            }
        }
        // The lock ends with this block, so a callback run by deliver can emit and take it again.
        queues->push_back(ThreadQueue{me, {}, 0});
    }
    // Ends this thread's turn however the deliveries end (a subscriber may throw).
    struct Turn {
        EventObserver* self;
        std::thread::id me;
        ~Turn() {
            auto queues = self->queues_.lock();
            for (auto it = queues->begin(); it != queues->end(); ++it) {
                if (it->thread == me) {
                    // If the entry stayed behind, every later emit on this thread would queue its
                    // batch and return.
                    queues->erase(it);
                    break;
                }
            }
        }
    } turn{this, me};
    deliver(batch);
    while (std::optional<DocEvent> next = next_queued(me)) deliver(*next);
}

std::optional<DocEvent> EventObserver::next_queued(std::thread::id me) {
    auto queues = queues_.lock();
    for (ThreadQueue& q : *queues) {
        if (q.thread != me) continue;
        if (q.next == q.waiting.size()) {
            q.waiting.clear();
            q.next = 0;
            return std::nullopt;
        }
        // Moved out by value, because a callback may emit and so grow `waiting`, which would
        // invalidate a reference into it. `next` walks the queue without shifting it; the storage
        // is cleared once all are taken.
        return std::move(q.waiting[q.next++]);
    }
    return std::nullopt;
}

void EventObserver::deliver(const DocEvent& batch) {
    if (registry_->is_empty()) return;
    // Each change goes to its own container's group and to every subscribed ancestor's.
    std::map<ContainerIdx, std::vector<const ContainerEvent*>> groups;
    for (const ContainerEvent& change : batch.containers) {
        std::optional<ContainerIdx> cur = change.idx;
        // The chain is as long as the arena at most (a damaged chain cannot loop).
        for (std::uint32_t hops = 0; cur.has_value() && hops <= arena_->container_count(); ++hops) {
            // Only containers with subscribers get a group, so a change deep in the tree costs
            // lookups but no entries for ancestors nobody watches.
            if (registry_->has_key(SubscriptionKey::of(*cur))) groups[*cur].push_back(&change);
            auto parent = arena_->get_parent(*cur);
            if (!parent.has_value()) break;
            cur = *parent;
        }
    }
    for (auto& [idx, events] : groups) {
        SubscriberEvent event;
        std::optional<ContainerID> id = arena_->idx_to_id(idx);
        if (!id.has_value()) fatal("called `Option::unwrap()` on a `None` value");
        event.current_target = std::move(id);
        event.events = std::move(events);
        // The event points into `batch`, so its pointers hold only as long as that batch lives.
        event.batch = &batch;
        // emit lets no second delivery start on this thread, so a refusal here means that rule was
        // broken.
        if (!registry_->deliver_now(SubscriptionKey::of(idx), event)) {
            fatal("a container's subscribers are being delivered to on this thread");
        }
    }
    if (!registry_->has_key(SubscriptionKey::root())) return;
    SubscriberEvent whole;
    whole.events.reserve(batch.containers.size());
    for (const ContainerEvent& change : batch.containers) whole.events.push_back(&change);
    whole.batch = &batch;
    if (!registry_->deliver_now(SubscriptionKey::root(), whole)) {
        fatal("the whole-document subscribers are being delivered to on this thread");
    }
}

}  // namespace vesk
