#pragma once
// Counted references to a document. Whatever must keep a document alive (handlers,
// child references inside list deltas and events) holds a DocHandle; the document
// counts its handles explicitly, and the release that takes the count to zero calls
// on_last_handle_released() (the document commits its pending edits there) before the
// document can be destroyed. Two concurrent last releases cannot both miss it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace vesk {

class DocLifecycle {
public:
    DocLifecycle() = default;
    DocLifecycle(const DocLifecycle&) = delete;
    DocLifecycle& operator=(const DocLifecycle&) = delete;
    virtual ~DocLifecycle() = default;

    std::uint64_t handle_count() const noexcept { return handles_.load(std::memory_order_acquire); }

protected:
    // Runs once, on the thread whose release took the count to zero, while the
    // document is still alive. Must not throw: it runs in destructors.
    virtual void on_last_handle_released() noexcept = 0;

private:
    friend class DocHandle;
    friend class DocWeak;
    std::atomic<std::uint64_t> handles_{0};
};

class DocWeak;

class DocHandle {
public:
    DocHandle() noexcept = default;
    // The first handle of a document just made.
    static DocHandle adopt(std::shared_ptr<DocLifecycle> doc);

    DocHandle(const DocHandle& other) noexcept;
    DocHandle(DocHandle&& other) noexcept = default;
    DocHandle& operator=(const DocHandle& other) noexcept;
    DocHandle& operator=(DocHandle&& other) noexcept;
    ~DocHandle() { reset(); }

    void reset() noexcept;
    explicit operator bool() const noexcept { return static_cast<bool>(doc_); }
    DocLifecycle* get() const noexcept { return doc_.get(); }
    // The document as its own type (the caller knows it).
    template <class D>
    D* as() const noexcept {
        return static_cast<D*>(doc_.get());
    }
    DocWeak downgrade() const noexcept;

    friend bool operator==(const DocHandle& a, const DocHandle& b) noexcept { return a.doc_ == b.doc_; }

private:
    friend class DocWeak;
    explicit DocHandle(std::shared_ptr<DocLifecycle> doc) noexcept : doc_(std::move(doc)) {}
    std::shared_ptr<DocLifecycle> doc_;
};

// A reference that does not keep the document alive.
class DocWeak {
public:
    DocWeak() noexcept = default;
    // A new handle while the document has one; nothing once its last handle is gone.
    std::optional<DocHandle> upgrade() const noexcept;

private:
    friend class DocHandle;
    explicit DocWeak(std::weak_ptr<DocLifecycle> w) noexcept : w_(std::move(w)) {}
    std::weak_ptr<DocLifecycle> w_;
};

}  // namespace vesk
