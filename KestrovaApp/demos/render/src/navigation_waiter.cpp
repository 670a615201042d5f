/*
 * Each load gets its own shared flag, cleared by a newer load or by the first answer, so a late or
 * repeated page callback is ignored. A timeout becomes a writer error with fixed text; other
 * failures keep the page's text.
 */
#include "demos/render/navigation_waiter.hpp"

#include "demos/webpage/offscreen_web_page.hpp"

namespace kestrova::demos {

void NavigationWaiter::load(const QByteArray& html, const QString& folder, Callback done) {
    if (current_) *current_ = false;
    auto live = std::make_shared<bool>(true);
    current_ = live;
    page_.loadDocument(html, folder, [live, done = std::move(done)](WebPageResult<void> result) {
        if (!*live) return;
        *live = false;
        if (result.has_value()) return done({});
        if (result.error().kind == WebPageErrorKind::timedOut) {
            return done(ve_core::unexpected(DemoRenderError::writer(QStringLiteral("Scene page did not finish loading"))));
        }
        done(ve_core::unexpected(DemoRenderError::pageLoad(result.error().text())));
    });
}

}  // namespace kestrova::demos
