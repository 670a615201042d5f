#pragma once
// The process-wide driver of awaited requests: one libcurl multi handle on one
// thread. Requests are handed over through a queue and the thread is woken with
// curl_multi_wakeup; each finished transfer calls its completion on that thread.
#include <condition_variable>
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

    void submit(std::unique_ptr<Transfer> transfer, std::unique_ptr<Completion> done);

private:
    struct Job {
        std::unique_ptr<Transfer> transfer;
        std::unique_ptr<Completion> done;
    };
    void run();

    CURLM* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<Job> incoming_;
    bool stopping_ = false;
    std::unordered_map<CURL*, Job> active_;
    std::thread thread_;
};

}  // namespace ve_core::http::detail
