/*
 * Tracks which peers have still to answer a notice: taken and missed each move a peer off the
 * pending list and wake the waiter, and wait returns the missed peers followed by those still
 * pending at the deadline.
 */
#include "ve_collab/notice_delivery.hpp"

#include <algorithm>

namespace ve_collab {
namespace {

bool take_out(std::vector<std::string>& list, const std::string& peer) {
    // A peer that is not listed, such as one that answers twice, changes nothing and wakes nobody.
    auto it = std::find(list.begin(), list.end(), peer);
    if (it == list.end()) return false;
    list.erase(it);
    return true;
}

}  // namespace

void NoticeDelivery::taken(const std::string& peer) {
    std::lock_guard lock(mutex_);
    if (take_out(pending_, peer)) answered_.notify_all();
}

void NoticeDelivery::missed(const std::string& peer) {
    std::lock_guard lock(mutex_);
    if (take_out(pending_, peer)) {
        missed_.push_back(peer);
        answered_.notify_all();
    }
}

std::vector<std::string> NoticeDelivery::wait(std::chrono::steady_clock::time_point deadline,
                                              const ve_core::SteadyClock& clock, std::chrono::milliseconds poll) {
    // The deadline is on the passed clock, so the wait sleeps in slices of poll and rereads it.
    std::unique_lock lock(mutex_);
    while (!pending_.empty() && clock.now() < deadline) answered_.wait_for(lock, poll);
    std::vector<std::string> not_taken = missed_;
    not_taken.insert(not_taken.end(), pending_.begin(), pending_.end());
    return not_taken;
}

}  // namespace ve_collab
