/*
 * Moves HTTP transfers from any calling thread onto one worker thread. submit() queues a job under
 * mutex_ and wakes the worker; run() takes the queue, adds the jobs to the curl multi handle,
 * drives them and hands each outcome to the job's completion. mutex_ guards the queue and the stop
 * flag, while active_ needs no lock because the worker alone touches it.
 */
#include "transfer_engine.hpp"

namespace ve_core::http::detail {

TransferEngine& TransferEngine::instance() {
    static TransferEngine engine;
    return engine;
}

TransferEngine::TransferEngine() {
    global_init();
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
}

TransferEngine::~TransferEngine() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The wakeup cuts short a poll in progress, so the join does not wait out its timeout. The
    // multi handle is freed last because the worker uses it until it returns.
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(multi_);
}

void TransferEngine::submit(std::unique_ptr<Transfer> transfer, std::unique_ptr<Completion> done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(Job{std::move(transfer), std::move(done)});
            transfer = nullptr;
        }
    }
    // Still set only if the engine was stopping. The completion runs outside the lock, so it may
    // call submit() itself without deadlocking.
    if (transfer) {
        done->complete(ve_core::unexpected(HttpError::send("the HTTP layer has stopped")));
        return;
    }
    curl_multi_wakeup(multi_);
}

void TransferEngine::run() {
    for (;;) {
        std::vector<Job> fresh;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(incoming_);
            stop = stopping_;
        }
        if (stop) {
            for (auto& job : fresh) active_.emplace(job.transfer->easy, std::move(job));
            for (auto& [easy, job] : active_) {
                curl_multi_remove_handle(multi_, easy);
                job.done->complete(ve_core::unexpected(HttpError::send("the HTTP layer has stopped")));
            }
            active_.clear();
            return;
        }
        for (auto& job : fresh) {
            CURL* easy = job.transfer->easy;
            if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
                job.done->complete(ve_core::unexpected(HttpError::send("could not start the transfer")));
                continue;
            }
            active_.emplace(easy, std::move(job));
        }

        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
            // Both values are copied out first, because removing the handle invalidates what msg
            // points to.
            CURL* easy = msg->easy_handle;
            CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi_, easy);
            auto it = active_.find(easy);
            if (it == active_.end()) continue;
            Job job = std::move(it->second);
            active_.erase(it);
            // The transfer (and the request body it holds) goes before the
            // waiter resumes, so the caller gets its bytes back unshared.
            HttpResult result = finish(*job.transfer, code);
            job.transfer.reset();
            job.done->complete(std::move(result));
        }
        // A wakeup sent before this call makes it return at once, so a job queued since the swap
        // is not left waiting.
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace ve_core::http::detail
