#pragma once
// Reads a public web page for the assistant: loads it off screen, runs the
// page-reading script, and downloads the logo and up to ten pictures, one after
// another off the interface thread, into a new private folder
// `<data>/web-assets/<UUID>/`.
#include "demos/scraper/asset_download.hpp"
#include "demos/scraper/site_reader.hpp"

#include <QHash>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

namespace kestrova::demos {

class OffscreenWebPage;
class WebScrapeRun;

struct ScrapeTiming {
    std::chrono::milliseconds settle{1200};        // after the load, for the page to settle
    std::chrono::milliseconds loadTimeout{60'000};
};

class WebScraper : public QObject, public SiteReader {
    Q_OBJECT
public:
    explicit WebScraper(QObject* parent = nullptr);
    ~WebScraper() override;

    // Only an http or https address with a host is loaded; anything else answers
    // a load error before any page is made.
    quint64 scrape(const QUrl& page, Done done);
    quint64 read(const QUrl& page, Done done) override { return scrape(page, std::move(done)); }
    void cancel(quint64 id) override;

    // Makes the next read's page ahead of time, with its render process running, so
    // the read starts loading at once. Each read's page is still new and private: the
    // spare has shown nothing but an empty document. A spare not ready when a read
    // starts is left for a later one.
    void prepare();
    bool hasReadySpare() const { return spareReady_; }

    // Seams for tests and benchmarks.
    void setTiming(ScrapeTiming timing);
    const ScrapeTiming& timing() const { return timing_; }
    void setDownloadLimits(DownloadLimits limits) { limits_ = limits; }
    // The folder `web-assets` goes under (default: the application's data folder).
    void setDataFolder(std::optional<std::filesystem::path> folder) { dataFolder_ = std::move(folder); }
    // Pages made so far.
    int pagesMade() const { return pagesMade_; }

private:
    friend class WebScrapeRun;

    // The spare when it is ready, else a new page.
    std::unique_ptr<OffscreenWebPage> takePage();

    ScrapeTiming timing_;
    DownloadLimits limits_;
    std::optional<std::filesystem::path> dataFolder_;
    QHash<quint64, QPointer<WebScrapeRun>> runs_;
    quint64 nextId_ = 1;
    int pagesMade_ = 0;
    std::unique_ptr<OffscreenWebPage> spare_;
    bool spareReady_ = false;
};

}  // namespace kestrova::demos
