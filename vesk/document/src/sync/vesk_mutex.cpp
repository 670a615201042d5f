#include "vesk/document/sync/vesk_mutex.hpp"

#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vesk {

namespace {

std::atomic<std::uint64_t> g_next_group_id{1};

struct ThreadRecord {
    std::uint64_t group = 0;
    LockInfo info;
};

// The calling thread's records, one per document it currently holds a lock of.
// Usually one or two entries: a linear scan beats hashing, and nothing allocates once
// the vector has grown.
thread_local std::vector<ThreadRecord> t_records;

LockInfo read_record(std::uint64_t group) noexcept {
    for (const ThreadRecord& r : t_records) {
        if (r.group == group) return r.info;
    }
    return LockInfo{};
}

void write_record(std::uint64_t group, const LockInfo& info) {
    for (std::size_t i = 0; i < t_records.size(); ++i) {
        if (t_records[i].group != group) continue;
        if (info.kind == 0) {
            t_records[i] = std::move(t_records.back());
            t_records.pop_back();
        } else {
            t_records[i].info = info;
        }
        return;
    }
    if (info.kind != 0) t_records.push_back(ThreadRecord{group, info});
}

std::string call_stack_text() {
    void* frames[64];
    const int n = ::backtrace(frames, 64);
    if (n <= 0) return {};
    char** names = ::backtrace_symbols(frames, n);
    std::string out;
    for (int i = 0; i < n; ++i) {
        if (names != nullptr) {
            fmt::format_to(std::back_inserter(out), "{:>4}: {}\n", i, names[i]);
        } else {
            fmt::format_to(std::back_inserter(out), "{:>4}: {}\n", i, frames[i]);
        }
    }
    std::free(names);
    return out;
}

}  // namespace

bool operator==(const LockInfo& a, const LockInfo& b) noexcept {
    if (a.kind != b.kind || a.location.has_value() != b.location.has_value()) return false;
    if (!a.location) return true;
    return a.location->line == b.location->line && a.location->column == b.location->column &&
           std::strcmp(a.location->file, b.location->file) == 0;
}

std::string to_string(const LockInfo& info) {
    if (!info.location) return fmt::format("LockInfo(kind: {}, location: None)", info.kind);
    return fmt::format("LockInfo(kind: {}, location: {}:{}:{})", info.kind, info.location->file, info.location->line,
                       info.location->column);
}

// --- LockGroup ---

LockGroup::LockGroup() : id_(g_next_group_id.fetch_add(1, std::memory_order_relaxed)) {}

LockInfo LockGroup::current_for_this_thread() const { return read_record(id_); }

std::optional<std::string> LockGroup::poison_message() const {
    if (!poisoned_.load(std::memory_order_acquire)) return std::nullopt;
    std::lock_guard<std::mutex> l(poison_mu_);
    return poison_message_;
}

void LockGroup::poison(std::string message) noexcept {
    std::lock_guard<std::mutex> l(poison_mu_);
    if (poisoned_.load(std::memory_order_relaxed)) return;  // the first violation is the one reported
    poison_message_ = std::move(message);
    poisoned_.store(true, std::memory_order_release);
}

// --- OrderedLock ---

OrderedLock::OrderedLock(std::shared_ptr<LockGroup> group, std::uint8_t kind) : group_(std::move(group)), kind_(kind) {
    VESK_CHECK(group_ != nullptr, "a document lock needs its lock group");
}

LockInfo OrderedLock::acquire(const ve_core::SourceLocation& where) {
    if (auto msg = group_->poison_message()) fatal(*msg, where);
    LockInfo current = read_record(group_->id());
    LockInfo next{kind_, where};
    if (current.kind >= kind_) {
        fatal(fmt::format("Locking order violation. Current lock: {}, New lock: {}", to_string(current),
                          to_string(next)),
              where);
    }
    mu_.lock();
    if (poisoned_.load(std::memory_order_acquire)) {
        mu_.unlock();
        fatal("poisoned VeskMutex", where);
    }
    write_record(group_->id(), next);
    return current;
}

void OrderedLock::release(const LockInfo& this_info, const LockInfo& last, int uncaught_at_lock) noexcept {
    if (std::uncaught_exceptions() > uncaught_at_lock) poisoned_.store(true, std::memory_order_release);
    mu_.unlock();
    try {
        LockInfo current = read_record(group_->id());
        if (current.kind != this_info.kind) {
            std::string stack = call_stack_text();
            std::fputs(fmt::format("Locking release order violation callstack:\n{}\n", stack).c_str(), stderr);
            group_->poison(fmt::format("Locking release order violation. self.this: {}, self.last: {}, current: {}",
                                       to_string(this_info), to_string(last), to_string(current)));
            return;
        }
        write_record(group_->id(), last);
    } catch (...) {
        // Only an allocation can fail here; the document cannot be trusted afterwards.
        group_->poison("Locking release failed to record its state");
    }
}

bool OrderedLock::is_locked() const {
    if (!mu_.try_lock()) return true;
    mu_.unlock();
    return poisoned_.load(std::memory_order_acquire);
}

}  // namespace vesk
