#pragma once
// How an off-screen page is sized, what it may reach and how long it may take.
#include <QColor>
#include <QSize>

#include <chrono>
#include <cstdint>

namespace kestrova::demos {

// What the page's own requests may reach, enforced inside the engine.
enum class RequestPolicy {
    localOnly,  // data:, blob:, about: and files inside the document's folder
    webOnly,    // http:, https:, data:, blob:, about:
};

// Where the main frame may go once a load was asked for.
enum class NavigationPolicy {
    stayOnDocument,  // web and file addresses other than the page's own are cancelled
    free,
};

struct WebPageOptions {
    QSize size{1280, 720};  // pixels; snapshots have exactly this size
    QColor underPageColor = Qt::black;
    RequestPolicy requestPolicy = RequestPolicy::localOnly;
    NavigationPolicy navigationPolicy = NavigationPolicy::stayOnDocument;
    std::chrono::milliseconds loadTimeout{60'000};
    std::chrono::milliseconds scriptTimeout{10'000};
    std::int64_t maxDocumentBytes = 256LL * 1024 * 1024;
};

}  // namespace kestrova::demos
