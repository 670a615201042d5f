#pragma once
// One read of a page on the main thread: load, settle, script, then the downloads on
// a worker. Ends by answering its caller once and deleting itself.
#include "demos/scraper/page_reading.hpp"
#include "demos/scraper/web_scraper.hpp"
#include "demos/web/web_nav_waiter.hpp"
#include "demos/webpage/offscreen_web_page.hpp"

#include <QObject>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>

namespace kestrova::demos {

class WebScrapeRun : public QObject {
public:
    static WebPageOptions pageOptions(const ScrapeTiming& timing);
    WebScrapeRun(WebScraper* scraper, quint64 id, QUrl url, SiteReader::Done done);
    ~WebScrapeRun() override;

    void start();
    void cancel();

private:
    struct Downloads;

    void loaded(WebPageResult<void> result);
    void readPage();
    void download(PageReading reading);
    void downloaded(Downloads result);
    void finish(WebScrapeResult<ScrapedSite> result);

    WebScraper* scraper_;
    quint64 id_;
    QUrl url_;
    SiteReader::Done done_;
    ScrapeTiming timing_;
    DownloadLimits limits_;
    std::unique_ptr<OffscreenWebPage> page_;
    WebNavWaiter waiter_;
    QTimer settle_;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
    bool finished_ = false;
};

}  // namespace kestrova::demos
