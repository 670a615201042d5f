#include "transfer_engine.hpp"

#include <algorithm>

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
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    curl_multi_cleanup(multi_);
}

void TransferEngine::submit(std::uint64_t id, std::unique_ptr<Transfer> transfer, std::unique_ptr<Completion> done) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            incoming_.push_back(Job{id, std::move(transfer), std::move(done)});
            transfer = nullptr;
        }
    }
    if (transfer) {
        done->complete(ve_core::unexpected(HttpError::send("the HTTP layer has stopped")));
        return;
    }
    curl_multi_wakeup(multi_);
}

void TransferEngine::cancel(std::uint64_t id) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        cancelled_.push_back(id);
    }
    curl_multi_wakeup(multi_);
}

void TransferEngine::run() {
    for (;;) {
        std::vector<Job> fresh;
        std::vector<std::uint64_t> cancelled;
        bool stop = false;
        {
            std::lock_guard lock(mutex_);
            fresh.swap(incoming_);
            cancelled.swap(cancelled_);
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
        // Removing an unfinished transfer closes its connection; the Transfer and
        // the body read so far go with the job.
        for (std::uint64_t id : cancelled) {
            auto it = std::find_if(active_.begin(), active_.end(), [id](const auto& e) { return e.second.id == id; });
            if (it == active_.end()) continue;  // finished already
            Job job = std::move(it->second);
            active_.erase(it);
            curl_multi_remove_handle(multi_, job.transfer->easy);
            job.transfer.reset();
            job.done->complete(ve_core::unexpected(HttpError::send("the request was cancelled")));
        }

        int running = 0;
        curl_multi_perform(multi_, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg != CURLMSG_DONE) continue;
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
        curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
}

}  // namespace ve_core::http::detail
