/*
 * Limits how many bytes are held at once. take suspends its caller until n bytes fit, then returns
 * a HeldBytes that gives them back when shrunk or released. The budget and its holdings share one
 * State, so a holding can outlive the budget. Giving bytes back or closing wakes the waiting
 * takers.
 */
#include "ve_collab/byte_budget.hpp"

#include <mutex>
#include <utility>

#include "ve_collab/wait_list.hpp"

namespace ve_collab {

struct HeldBytes::State {
    explicit State(std::size_t c) : capacity(c) {}
    std::mutex mutex;
    const std::size_t capacity;
    std::size_t held = 0;
    bool closed = false;
    WaitList takers;

    // Wakes every taker, since the freed room may fit several; one that finds it gone waits again.
    void give_back(std::size_t n) {
        std::lock_guard lock(mutex);
        held -= n;
        takers.wake_all();
    }
};

HeldBytes::HeldBytes(HeldBytes&& other) noexcept
    : state_(std::move(other.state_)), size_(std::exchange(other.size_, 0)) {}

// Its own bytes go back first, or they would stay counted with no holder.
HeldBytes& HeldBytes::operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// Can only lower the holding: shrinking 100 to 30 gives back 70, while asking for 100 or more
// changes nothing.
void HeldBytes::shrink_to(std::size_t n) {
    if (!state_ || n >= size_) return;
    state_->give_back(size_ - n);
    size_ = n;
}

void HeldBytes::release() {
    if (state_ && size_ > 0) state_->give_back(size_);
    state_.reset();
    size_ = 0;
}

ByteBudget::ByteBudget(std::size_t capacity) : state_(std::make_shared<HeldBytes::State>(capacity)) {}

asio::awaitable<std::optional<HeldBytes>> ByteBudget::take(std::size_t n) {
    std::shared_ptr<HeldBytes::State> s = state_;
    // Such a request could never fit, so waiting would not end until close.
    if (n > s->capacity) co_return std::nullopt;
    for (;;) {
        {
            std::lock_guard lock(s->mutex);
            if (s->closed) co_return std::nullopt;
            // Written as a subtraction because held + n could overflow; held never exceeds
            // capacity.
            if (s->capacity - s->held >= n) {
                s->held += n;
                co_return HeldBytes(s, n);
            }
        }
        // Every taker of one budget asks for the same size in this module, so a
        // plain wait for room starves nobody.
        co_await s->takers.wait(s, s->mutex, [&s, n] { return s->closed || s->capacity - s->held >= n; },
                                std::nullopt);
    }
}

void ByteBudget::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->takers.wake_all();
}

std::size_t ByteBudget::capacity() const noexcept { return state_->capacity; }

std::size_t ByteBudget::held() const {
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

}  // namespace ve_collab
