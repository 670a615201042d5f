#pragma once
// One load of an off-screen page, answered at most once.
#include "demos/webpage/offscreen_web_page.hpp"

#include <QUrl>

#include <functional>
#include <memory>

namespace kestrova::demos {

class WebNavWaiter {
public:
    using Done = std::function<void(WebPageResult<void>)>;

    WebNavWaiter();

    // Loads `url` into `page`. `done` runs once, with the load's outcome; a later load
    // through this waiter replaces it, and the earlier load then answers nothing.
    void load(OffscreenWebPage& page, const QUrl& url, Done done);
    bool waiting() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace kestrova::demos
