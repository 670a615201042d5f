#pragma once
// The process-wide driver of awaited requests: one libcurl multi handle on one
// thread. Requests and cancellations are handed over through queues and the thread
// is woken with curl_multi_wakeup; each finished or cancelled transfer calls its
// completion on that thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "transfer.hpp"

namespace ve_core::http::detail {

class Completion {
public:
    virtual ~Completion() = default;
    virtual void complete(HttpResult result) = 0;
};

class TransferEngine {
public:
    static TransferEngine& instance();

    TransferEngine();
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // A number no other transfer of this process is given.
    std::uint64_t next_id() noexcept { return ids_.fetch_add(1) + 1; }
    void submit(std::uint64_t id, std::unique_ptr<Transfer> transfer, std::unique_ptr<Completion> done);
    // Ends the transfer `id` if it has not finished: its connection is closed, what
    // came of its body is dropped, and its completion gets a Send error.
    void cancel(std::uint64_t id);

private:
    struct Job {
        std::uint64_t id = 0;
        std::unique_ptr<Transfer> transfer;
        std::unique_ptr<Completion> done;
    };
    void run();

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Job> incoming_;
    std::vector<std::uint64_t> cancelled_;
    std::atomic<std::uint64_t> ids_{0};
    bool stopping_ = false;
    std::unordered_map<CURL*, Job> active_;
    std::thread thread_;
};

}  // namespace ve_core::http::detail
