#pragma once
// A number of bytes that readers of one source share: a reader takes room before
// it reads and the room stays taken, possibly shrunk to what was read, until the
// data is consumed. A reader that finds too little room waits; that wait is the
// back-pressure that stops reading from the source.
#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>

namespace ve_collab {

class ByteBudget;

// Room taken from a budget; given back when released or destroyed.
class HeldBytes {
public:
    HeldBytes() = default;
    HeldBytes(HeldBytes&& other) noexcept;
    HeldBytes& operator=(HeldBytes&& other) noexcept;
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
    ~HeldBytes() { release(); }

    std::size_t size() const noexcept { return size_; }
    // Gives back all but `n` bytes (nothing when `n` is not smaller).
    void shrink_to(std::size_t n);
    void release();

private:
    friend class ByteBudget;
    struct State;
    HeldBytes(std::shared_ptr<State> state, std::size_t size) : state_(std::move(state)), size_(size) {}

    std::shared_ptr<State> state_;
    std::size_t size_ = 0;
};

class ByteBudget {
public:
    explicit ByteBudget(std::size_t capacity);
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    // Waits until `n` bytes are free and takes them; none at once when `n` exceeds
    // the capacity, and none once the budget is closed.
    asio::awaitable<std::optional<HeldBytes>> take(std::size_t n);

    // Ends every wait, present and future; room already held stays held until released.
    void close();

    std::size_t capacity() const noexcept;
    std::size_t held() const;

private:
    std::shared_ptr<HeldBytes::State> state_;
};

}  // namespace ve_collab
