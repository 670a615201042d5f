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

// The calling thread's records, one per document it currently holds a lock of. Usually
// one or two: a few inline slots scanned linearly, and a vector only for a thread that
// holds locks of more documents at once. One thread-local object, so that reaching it
// costs one address lookup.
struct ThreadRecords {
    static constexpr std::size_t kInline = 8;
    ThreadRecord inline_slots[kInline];
    std::size_t inline_count = 0;
    // Made on demand and freed once empty again, so the table stays plain data.
    std::vector<ThreadRecord>* overflow = nullptr;

    ThreadRecord* find(std::uint64_t group) noexcept {
        for (std::size_t i = 0; i < inline_count; ++i) {
            if (inline_slots[i].group == group) return &inline_slots[i];
        }
        if (overflow != nullptr) {
            for (ThreadRecord& r : *overflow) {
                if (r.group == group) return &r;
            }
        }
        return nullptr;
    }
    void add(std::uint64_t group, const LockInfo& info) {
        if (inline_count < kInline) {
            inline_slots[inline_count].group = group;
            inline_slots[inline_count].info = info;
            ++inline_count;
            return;
        }
        if (overflow == nullptr) overflow = new std::vector<ThreadRecord>();
        overflow->push_back(ThreadRecord{group, info});
    }
    // Back to nothing held: the record goes (a fresh one reads the same).
    void remove(ThreadRecord* r) noexcept {
        if (r >= inline_slots && r < inline_slots + kInline) {
            ThreadRecord& last = inline_slots[--inline_count];
            if (r != &last) *r = last;
            return;
        }
        ThreadRecord& last = overflow->back();
        if (r != &last) *r = last;
        overflow->pop_back();
        if (overflow->empty()) {
            delete overflow;
            overflow = nullptr;
        }
    }
};

// Initial-exec: the engine is linked at start-up, never loaded later, so its
// thread-local block is static and reaching it needs no lookup call.
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecords t_records;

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

// A release that finds the thread's record naming another lock: poisons the group.
[[gnu::cold, gnu::noinline]] void release_order_violation(LockGroup& group, const LockInfo& this_info,
                                                          const LockInfo& last, const ThreadRecord* r) noexcept {
    try {
        const LockInfo current = r != nullptr ? r->info : LockInfo{};
        std::string stack = call_stack_text();
        std::fputs(fmt::format("Locking release order violation callstack:\n{}\n", stack).c_str(), stderr);
        group.poison(fmt::format("Locking release order violation. self.this: {}, self.last: {}, current: {}",
                                 to_string(this_info), to_string(last), to_string(current)));
    } catch (...) {
        group.poison("Locking release order violation");
    }
}

// After a release: the thread's record of `group` goes back to what it was before the
// lock named `this_info` was taken; a record naming another lock poisons the group.
// Inline: every release runs it.
[[gnu::always_inline]] inline void restore_record(LockGroup& group, const LockInfo& this_info, const LockInfo& last) noexcept {
    ThreadRecords& records = t_records;
    ThreadRecord* r = records.find(group.id());
    if (r == nullptr || r->info.kind != this_info.kind) [[unlikely]] {
        release_order_violation(group, this_info, last, r);
        return;
    }
    if (last.kind == 0) {
        records.remove(r);
    } else {
        r->info = last;
    }
}

}  // namespace

bool operator==(const LockInfo& a, const LockInfo& b) noexcept {
    if (a.kind != b.kind || a.has_location_ != b.has_location_) return false;
    if (!a.has_location_) return true;
    return a.line_ == b.line_ && a.column_ == b.column_ && std::strcmp(a.file_, b.file_) == 0;
}

std::string to_string(const LockInfo& info) {
    const auto loc = info.location();
    if (!loc) return fmt::format("LockInfo(kind: {}, location: None)", info.kind);
    return fmt::format("LockInfo(kind: {}, location: {}:{}:{})", info.kind, loc->file, loc->line, loc->column);
}

// --- LockGroup ---

LockGroup::LockGroup() : id_(g_next_group_id.fetch_add(1, std::memory_order_relaxed)) {}

LockInfo LockGroup::current_for_this_thread() const {
    const ThreadRecord* r = t_records.find(id_);
    return r != nullptr ? r->info : LockInfo{};
}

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

void OrderedLock::acquire(const LockInfo& next, LockInfo& last) {
    // The caller's place, for the stops (read only on those cold paths).
    auto where = [&] { return next.location().value_or(ve_core::SourceLocation{}); };
    if (group_->is_poisoned()) fatal(group_->poison_message().value_or(""), where());
    ThreadRecords& records = t_records;
    ThreadRecord* r = records.find(group_->id());
    if (r != nullptr && r->info.kind >= kind_) {
        fatal(fmt::format("Locking order violation. Current lock: {}, New lock: {}", to_string(r->info),
                          to_string(next)),
              where());
    }
    mu_.lock();
    if (poisoned_.load(std::memory_order_acquire)) {
        mu_.unlock();
        fatal("poisoned VeskMutex", where());
    }
    acquisitions_.store(acquisitions_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (r != nullptr) {
        last = r->info;
        r->info = next;
    } else {
        try {
            records.add(group_->id(), next);
        } catch (...) {
            mu_.unlock();
            throw;
        }
    }
}

void OrderedLock::release(const LockInfo& this_info, const LockInfo& last, int uncaught_at_lock) noexcept {
    if (uncaught_exception_count() > uncaught_at_lock) poisoned_.store(true, std::memory_order_release);
    mu_.unlock();
    restore_record(*group_, this_info, last);
}

void OrderedLock::acquire_chain(OrderedLock* const* locks, std::size_t n, const LockInfo& next, LockInfo& last) {
    auto where = [&] { return next.location().value_or(ve_core::SourceLocation{}); };
    LockGroup& group = *locks[0]->group_;
    for (std::size_t i = 1; i < n; ++i) {
        if (locks[i]->group_.get() != &group || locks[i]->kind_ <= locks[i - 1]->kind_) {
            fatal("a chain of locks must name one document's locks in increasing kind order", where());
        }
    }
    if (group.is_poisoned()) fatal(group.poison_message().value_or(""), where());
    ThreadRecords& records = t_records;
    ThreadRecord* r = records.find(group.id());
    if (r != nullptr && r->info.kind >= locks[0]->kind_) {
        fatal(fmt::format("Locking order violation. Current lock: {}, New lock: {}", to_string(r->info),
                          to_string(LockInfo{locks[0]->kind_, next.location()})),
              where());
    }
    auto take = [&](std::size_t i) __attribute__((always_inline)) {
        OrderedLock& l = *locks[i];
        l.mu_.lock();
        if (l.poisoned_.load(std::memory_order_acquire)) [[unlikely]] {
            for (std::size_t j = i + 1; j-- > 0;) locks[j]->mu_.unlock();
            fatal("poisoned VeskMutex", where());
        }
        l.acquisitions_.store(l.acquisitions_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    };
    // A handler's edit takes a chain of three: taken without a loop.
    if (n == 3) {
        take(0);
        take(1);
        take(2);
    } else {
        for (std::size_t i = 0; i < n; ++i) take(i);
    }
    if (r != nullptr) {
        last = r->info;
        r->info = next;
        return;
    }
    try {
        records.add(group.id(), next);
    } catch (...) {
        for (std::size_t j = n; j-- > 0;) locks[j]->mu_.unlock();
        throw;
    }
}

void OrderedLock::release_chain(OrderedLock* const* locks, std::size_t n, const LockInfo& this_info,
                                const LockInfo& last, int uncaught_at_lock) noexcept {
    const bool unwinding = uncaught_exception_count() > uncaught_at_lock;
    auto drop = [&](std::size_t j) __attribute__((always_inline)) {
        if (unwinding) locks[j]->poisoned_.store(true, std::memory_order_release);
        locks[j]->mu_.unlock();
    };
    if (n == 3) {
        drop(2);
        drop(1);
        drop(0);
    } else {
        for (std::size_t j = n; j-- > 0;) drop(j);
    }
    restore_record(*locks[0]->group_, this_info, last);
}

bool OrderedLock::is_locked() const {
    if (!mu_.try_lock()) return true;
    mu_.unlock();
    return poisoned_.load(std::memory_order_acquire);
}

}  // namespace vesk
