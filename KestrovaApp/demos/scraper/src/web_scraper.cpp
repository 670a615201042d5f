#include "demos/scraper/web_scraper.hpp"

#include "web_scrape_run.hpp"

#include <QMetaObject>

namespace kestrova::demos {

WebScraper::WebScraper(QObject* parent) : QObject(parent) {}

WebScraper::~WebScraper() = default;

quint64 WebScraper::scrape(const QUrl& page, Done done) {
    const quint64 id = nextId_++;
    const QString scheme = page.scheme();
    const bool web = page.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                     !page.host().isEmpty();
    if (!web) {
        // Refused before any page exists: a page would open local files or other schemes.
        const WebPageError error{WebPageErrorKind::loadFailed,
                                 QStringLiteral("Only http and https addresses of a host can be read")};
        QMetaObject::invokeMethod(
            this, [done = std::move(done), error] { done(ve_core::unexpected(WebScrapeError::fromPage(error))); },
            Qt::QueuedConnection);
        return id;
    }
    auto* run = new WebScrapeRun(this, id, page, std::move(done));
    runs_.insert(id, run);
    run->start();
    return id;
}

void WebScraper::cancel(quint64 id) {
    const QPointer<WebScrapeRun> run = runs_.value(id);
    if (run) run->cancel();
}

}  // namespace kestrova::demos
