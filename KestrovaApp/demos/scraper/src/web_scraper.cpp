#include "demos/scraper/web_scraper.hpp"

#include "web_scrape_run.hpp"

#include "demos/webpage/offscreen_web_page.hpp"

#include <QMetaObject>

namespace kestrova::demos {

WebScraper::WebScraper(QObject* parent) : QObject(parent) {}

WebScraper::~WebScraper() = default;

void WebScraper::setTiming(ScrapeTiming timing) {
    timing_ = timing;
    // The spare was made with the old load limit.
    spare_.reset();
    spareReady_ = false;
}

void WebScraper::prepare() {
    if (spare_) return;
    spare_ = std::make_unique<OffscreenWebPage>(WebScrapeRun::pageOptions(timing_));
    ++pagesMade_;
    OffscreenWebPage* page = spare_.get();
    page->warmUp([this, page](WebPageResult<void> result) {
        if (spare_.get() != page) return;
        if (result.has_value()) {
            spareReady_ = true;
        } else {
            // A page that cannot even show an empty document is no use later; the next
            // read makes its own. Deleted later: this runs inside the page's own signal.
            spare_.release()->deleteLater();
        }
    });
}

std::unique_ptr<OffscreenWebPage> WebScraper::takePage() {
    if (spare_ && spareReady_) {
        spareReady_ = false;
        return std::move(spare_);
    }
    ++pagesMade_;
    return std::make_unique<OffscreenWebPage>(WebScrapeRun::pageOptions(timing_));
}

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
