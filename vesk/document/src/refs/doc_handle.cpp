/*
 * Counts handles to a document apart from its shared_ptr references: a copy adds one, a move
 * carries its count over, and the release that takes 1 to 0 runs the document's hook.
 */
#include "vesk/document/refs/doc_handle.hpp"

namespace vesk {

DocHandle DocHandle::adopt(std::shared_ptr<DocLifecycle> doc) {
    if (doc) doc->handles_.fetch_add(1, std::memory_order_relaxed);
    return DocHandle(std::move(doc));
}

DocHandle::DocHandle(const DocHandle& other) noexcept : doc_(other.doc_) {
    if (doc_) doc_->handles_.fetch_add(1, std::memory_order_relaxed);
}

DocHandle& DocHandle::operator=(const DocHandle& other) noexcept {
    if (this != &other) {
        DocHandle copy(other);
        *this = std::move(copy);
    }
    return *this;
}

DocHandle& DocHandle::operator=(DocHandle&& other) noexcept {
    if (this != &other) {
        reset();
        doc_ = std::move(other.doc_);
    }
    return *this;
}

void DocHandle::reset() noexcept {
    if (!doc_) return;
    // acq_rel: the last releaser sees every write made under the other handles.
    if (doc_->handles_.fetch_sub(1, std::memory_order_acq_rel) == 1) doc_->on_last_handle_released();
    // Dropped only after the hook, so this reference keeps the document alive while it runs.
    doc_.reset();
}

DocWeak DocHandle::downgrade() const noexcept { return DocWeak(doc_); }

std::optional<DocHandle> DocWeak::upgrade() const noexcept {
    std::shared_ptr<DocLifecycle> doc = w_.lock();
    if (!doc) return std::nullopt;
    std::uint64_t n = doc->handles_.load(std::memory_order_acquire);
    // A live shared_ptr is not enough: at zero the last handle is gone, and upgrade must not
    // revive it. A failed exchange reloads n, so a concurrent drop from 1 to 0 ends the loop.
    while (n != 0) {
        if (doc->handles_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
            return DocHandle(std::move(doc));
        }
    }
    return std::nullopt;
}

}  // namespace vesk
