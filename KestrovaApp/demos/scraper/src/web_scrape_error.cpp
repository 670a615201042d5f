#include "demos/scraper/web_scrape_error.hpp"

namespace kestrova::demos {

QString WebScrapeError::text() const {
    switch (kind) {
        case WebScrapeErrorKind::page:
            return page.text();
        case WebScrapeErrorKind::content:
            return content.text();
        case WebScrapeErrorKind::cancelled:
            break;
    }
    return QStringLiteral("The page read was cancelled");
}

}  // namespace kestrova::demos
