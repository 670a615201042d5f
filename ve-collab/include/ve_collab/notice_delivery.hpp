#pragma once
// A notice on its way to the session's peers: whom it goes to, who has taken it
// and who could not be reached. The sender reports each peer as it is answered;
// whoever waits does so with a deadline and learns who has not taken it by then.
#include <asio/awaitable.hpp>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ve_core/steady_clock.hpp"

namespace ve_collab {

class NoticeDelivery {
public:
    // `peers` by their short ids.
    explicit NoticeDelivery(std::vector<std::string> peers) : pending_(std::move(peers)) {}

    void taken(const std::string& peer);
    // The peer could not be reached: nobody waits for it any more.
    void missed(const std::string& peer);

    // Blocks until every peer has taken the notice or been missed, or `deadline`
    // passes on `clock` (looked at every `poll`); the peers that have not taken it.
    std::vector<std::string> wait(std::chrono::steady_clock::time_point deadline, const ve_core::SteadyClock& clock,
                                  std::chrono::milliseconds poll = std::chrono::milliseconds(10));

private:
    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<std::string> pending_;
    std::vector<std::string> missed_;
};

// A message for the session's peers, not yet sent: whom it goes to, and the task
// that sends it to all of them at once, reporting each peer to `delivery`.
struct PeerNotice {
    std::shared_ptr<NoticeDelivery> delivery;
    asio::awaitable<void> task;
};

}  // namespace ve_collab
