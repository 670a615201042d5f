#pragma once
// Subscribers grouped by key, each called with the events of its key.
//
// No lock is held while a subscriber runs: a delivery takes the key's subscribers out
// (the key is then marked as delivering on this thread), calls them, and puts them
// back together with those subscribed meanwhile, minus those unsubscribed meanwhile.
// Subscribers may therefore subscribe, unsubscribe and edit the document. An event
// delivered to a key from inside one of that key's own subscribers (the same thread)
// is queued and goes out after the running delivery, in the order queued. A thread
// that finds the key delivering on another thread waits until that delivery ends.
//
// So a subscriber must never block on another thread's operation on the same
// document: that thread may be waiting for this delivery to end.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "vesk/document/events/subscription_slot.hpp"

namespace vesk {

template <class Key, class Event>
class SubscriberRegistry : public std::enable_shared_from_this<SubscriberRegistry<Key, Event>> {
public:
    // Returns whether the subscriber stays subscribed.
    using Callback = std::function<bool(const Event&)>;

    static std::shared_ptr<SubscriberRegistry> make() { return std::shared_ptr<SubscriberRegistry>(new SubscriberRegistry()); }
    SubscriberRegistry(const SubscriberRegistry&) = delete;
    SubscriberRegistry& operator=(const SubscriberRegistry&) = delete;

    ~SubscriberRegistry() {
        // Nobody can deliver any more; the slots are emptied so that a later drop of
        // a Subscription finds nothing to undo.
        for (auto& [key, entry] : entries_) {
            for (auto& [id, sub] : entry.subscribers) sub.slot->release();
        }
    }

    // Subscribers of one key are called in the order they subscribed.
    // `after_unsubscribe` runs, with no lock held, once the subscription was ended by
    // its Subscription.
    Subscription subscribe(const Key& key, Callback callback, std::function<void()> after_unsubscribe = {}) {
        auto active = std::make_shared<std::atomic<bool>>(true);
        std::weak_ptr<SubscriberRegistry> weak = this->weak_from_this();
        std::unique_lock lk(mu_);
        const std::uint64_t id = next_id_++;
        auto slot = SubscriptionSlot::make([weak, key, id, active, after = std::move(after_unsubscribe)] {
            active->store(false, std::memory_order_release);
            if (auto registry = weak.lock()) registry->remove(key, id);
            if (after) after();
        });
        entries_[key].subscribers.emplace(id, Subscriber{std::move(active), std::move(callback), slot});
        empty_.store(false, std::memory_order_release);
        return Subscription(std::move(slot));
    }

    // The key has subscribers (or is being delivered to).
    bool has_key(const Key& key) const {
        std::unique_lock lk(mu_);
        return entries_.contains(key);
    }
    // Read without the lock: asked on every commit, mostly of registries nobody uses.
    bool is_empty() const { return empty_.load(std::memory_order_acquire); }
    bool is_delivering_on_this_thread(const Key& key) const {
        std::unique_lock lk(mu_);
        auto it = entries_.find(key);
        return it != entries_.end() && it->second.delivering == std::this_thread::get_id();
    }

    // Calls every subscriber of the key with the event, then whatever was queued for
    // the key meanwhile, oldest first.
    void deliver(const Key& key, Event event) {
        std::vector<Subscriber> dropped;
        {
            std::unique_lock lk(mu_);
            auto it = entries_.find(key);
            if (it != entries_.end() && it->second.delivering == std::this_thread::get_id()) {
                queue_[key].push_back(std::move(event));
                return;
            }
            std::optional<Event> current(std::move(event));
            while (current.has_value()) {
                run_locked(lk, key, *current, dropped);
                current.reset();
                auto q = queue_.find(key);
                if (q != queue_.end()) {
                    if (!q->second.empty()) {
                        current.emplace(std::move(q->second.front()));
                        q->second.pop_front();
                    }
                    if (q->second.empty()) queue_.erase(q);
                }
            }
        }
        release_all(dropped);
    }

    // Calls every subscriber of the key with the event now. False, and nothing called,
    // when this thread is delivering to the key already.
    bool deliver_now(const Key& key, const Event& event) {
        std::vector<Subscriber> dropped;
        {
            std::unique_lock lk(mu_);
            auto it = entries_.find(key);
            if (it != entries_.end() && it->second.delivering == std::this_thread::get_id()) return false;
            run_locked(lk, key, event, dropped);
        }
        release_all(dropped);
        return true;
    }

private:
    struct Subscriber {
        std::shared_ptr<std::atomic<bool>> active;
        Callback callback;
        std::shared_ptr<SubscriptionSlot> slot;
    };
    using List = std::map<std::uint64_t, Subscriber>;
    struct Entry {
        // Idle: every subscriber. Delivering: those subscribed since the delivery began.
        List subscribers;
        std::optional<std::thread::id> delivering;
        std::vector<std::uint64_t> removed_meanwhile;
    };

    SubscriberRegistry() = default;

    static void release_all(std::vector<Subscriber>& dropped) {
        for (Subscriber& s : dropped) s.slot->release();
        dropped.clear();  // callbacks destroyed with no lock held
    }

    // With `lk` held: waits while another thread delivers to the key, then delivers
    // `event` with the lock released around the calls. Returns with `lk` held.
    void run_locked(std::unique_lock<std::mutex>& lk, const Key& key, const Event& event,
                    std::vector<Subscriber>& dropped) {
        auto it = entries_.find(key);
        while (it != entries_.end() && it->second.delivering.has_value()) {
            idle_.wait(lk);
            it = entries_.find(key);
        }
        if (it == entries_.end()) return;
        List list = std::move(it->second.subscribers);
        it->second.subscribers.clear();
        it->second.delivering = std::this_thread::get_id();
        lk.unlock();
        try {
            for (auto s = list.begin(); s != list.end();) {
                if (s->second.active->load(std::memory_order_acquire) && !s->second.callback(event)) {
                    s->second.active->store(false, std::memory_order_release);
                    dropped.push_back(std::move(s->second));
                    s = list.erase(s);
                } else {
                    ++s;
                }
            }
        } catch (...) {
            lk.lock();
            put_back(key, std::move(list), dropped);
            throw;
        }
        lk.lock();
        put_back(key, std::move(list), dropped);
    }

    void put_back(const Key& key, List list, std::vector<Subscriber>& dropped) {
        auto it = entries_.find(key);
        Entry& entry = it->second;
        list.merge(entry.subscribers);
        for (std::uint64_t id : entry.removed_meanwhile) {
            auto s = list.find(id);
            if (s == list.end()) continue;
            dropped.push_back(std::move(s->second));
            list.erase(s);
        }
        entry.removed_meanwhile.clear();
        entry.subscribers = std::move(list);
        entry.delivering.reset();
        if (entry.subscribers.empty()) erase_entry(it);
        idle_.notify_all();
    }

    void remove(const Key& key, std::uint64_t id) {
        std::vector<Subscriber> dropped;
        {
            std::unique_lock lk(mu_);
            auto it = entries_.find(key);
            if (it == entries_.end()) return;
            Entry& entry = it->second;
            auto s = entry.subscribers.find(id);
            if (s != entry.subscribers.end()) {
                dropped.push_back(std::move(s->second));
                entry.subscribers.erase(s);
            } else if (entry.delivering.has_value()) {
                entry.removed_meanwhile.push_back(id);
            }
            if (!entry.delivering.has_value() && entry.subscribers.empty()) erase_entry(it);
        }
        release_all(dropped);
    }

    // With the lock held.
    void erase_entry(typename std::map<Key, Entry>::iterator it) {
        entries_.erase(it);
        empty_.store(entries_.empty(), std::memory_order_release);
    }

    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::map<Key, Entry> entries_;
    // Whether entries_ is empty, written with the lock held.
    std::atomic<bool> empty_{true};
    std::map<Key, std::deque<Event>> queue_;
    std::uint64_t next_id_ = 1;
};

}  // namespace vesk
