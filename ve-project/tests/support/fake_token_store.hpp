/*
 * Keeps one optional secret behind a mutex, while tests set the item and the failure flags
 * directly and read the counters afterwards. Calls are counted before the flags are checked, so a
 * refused call counts too.
 */
#pragma once
// A token store in memory that counts its calls and can be told to fail.
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "ve_project/settings/token_store.hpp"

namespace ve_project::testing {

class FakeTokenStore final : public TokenStore {
public:
    // Empty means nothing is stored, which read() reports as a success without a value, not as an
    // error. Tests access it without the lock, so no other thread may be using the store then.
    std::optional<std::string> item;
    bool fail_reads = false;
    bool fail_writes = false;
    bool fail_removes = false;
    std::atomic<int> reads{0};
    std::atomic<int> writes{0};
    std::atomic<int> removes{0};

    int calls() const { return reads + writes + removes; }
    void reset_calls() { reads = writes = removes = 0; }

    ve_core::expected<std::optional<std::string>, std::string> read() override {
        ++reads;
        std::lock_guard lock(mutex_);
        if (fail_reads) return ve_core::unexpected(std::string("store locked"));
        return item;
    }
    ve_core::expected<void, std::string> write(std::string_view secret) override {
        ++writes;
        std::lock_guard lock(mutex_);
        // Refused before the assignment, so the earlier item stays.
        if (fail_writes) return ve_core::unexpected(std::string("store is read-only"));
        item = std::string(secret);
        return {};
    }
    ve_core::expected<bool, std::string> remove() override {
        ++removes;
        std::lock_guard lock(mutex_);
        if (fail_removes) return ve_core::unexpected(std::string("store refused delete"));
        // Noted before the reset, so the caller learns whether there was anything to delete.
        bool had = item.has_value();
        item.reset();
        return had;
    }
    std::string_view kind() const noexcept override { return "fake"; }

private:
    std::mutex mutex_;
};

}  // namespace ve_project::testing
