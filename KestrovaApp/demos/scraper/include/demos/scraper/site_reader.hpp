#pragma once
// How the assistant asks for a web page's brand, texts and pictures. The real reader
// loads the page off screen; tests of the assistant use a scripted one.
#include "demos/scraper/scraped_site.hpp"
#include "demos/scraper/web_scrape_error.hpp"

#include <QUrl>

#include <functional>

namespace kestrova::demos {

class SiteReader {
public:
    using Done = std::function<void(WebScrapeResult<ScrapedSite>)>;

    virtual ~SiteReader() = default;

    // Starts reading `page`. `done` runs once, on the main thread and never inside
    // this call (nor inside cancel()); the answer is the record, or why there is none.
    // A reader destroyed first answers nothing. Returns the read's id for cancel().
    virtual quint64 read(const QUrl& page, Done done) = 0;
    // Ends the read at its next step with the cancelled error. Files it wrote stay.
    // An id that is finished or unknown changes nothing.
    virtual void cancel(quint64 id) = 0;
};

}  // namespace kestrova::demos
