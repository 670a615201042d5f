/*
 * Wraps a page load so that its callback runs at most once and only for the latest request. The
 * page's callback holds the shared state weakly, so it does nothing once the waiter is destroyed.
 */
#include "demos/web/web_nav_waiter.hpp"

namespace kestrova::demos {

struct WebNavWaiter::State {
    quint64 generation = 0;
    Done cont;
};

WebNavWaiter::WebNavWaiter() : state_(std::make_shared<State>()) {}

void WebNavWaiter::load(OffscreenWebPage& page, const QUrl& url, Done done) {
    const quint64 generation = ++state_->generation;
    // Replaces a callback still waiting, which is then dropped without being called.
    state_->cont = std::move(done);
    std::weak_ptr<State> weak = state_;
    page.loadUrl(url, [weak, generation](WebPageResult<void> result) {
        auto state = weak.lock();
        // Only the current load answers, and only once.
        if (!state || state->generation != generation || !state->cont) return;
        // Taken out before the call, so waiting() is already false inside the callback and it may
        // start another load.
        Done cont = std::move(state->cont);
        state->cont = nullptr;
        cont(std::move(result));
    });
}

bool WebNavWaiter::waiting() const { return static_cast<bool>(state_->cont); }

}  // namespace kestrova::demos
