#pragma once
// One scene document loaded into an off-screen page, answered once: loaded, the
// page's own failure, or a load that did not finish within the page's limit. The
// page keeps its main frame on the document, so a scene script cannot take it to a
// web or file address.
#include "demos/render/demo_render_error.hpp"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace kestrova::demos {

class OffscreenWebPage;

class NavigationWaiter {
public:
    using Callback = std::function<void(DemoRenderResult<void>)>;

    explicit NavigationWaiter(OffscreenWebPage& page) : page_(page) {}

    // Writes `html` into `folder` and loads it; a load asked for again drops the
    // earlier answer. Nothing is answered once the page is gone.
    void load(const QByteArray& html, const QString& folder, Callback done);

private:
    OffscreenWebPage& page_;
    std::shared_ptr<bool> current_;
};

}  // namespace kestrova::demos
