#pragma once
// Why a web page could not be read for the assistant.
#include "demos/web/web_demo_error.hpp"
#include "demos/webpage/web_page_error.hpp"
#include "ve_core/expected.hpp"

#include <QString>

namespace kestrova::demos {

enum class WebScrapeErrorKind {
    page,       // the page did not load (or not in time), or the address is not a web page's
    content,    // the page's script result could not be read
    cancelled,  // the caller dropped the read
};

struct WebScrapeError {
    WebScrapeErrorKind kind = WebScrapeErrorKind::page;
    WebPageError page{WebPageErrorKind::loadFailed, {}};  // page: the load's own error
    WebDemoError content;                                 // content: why the result was unreadable

    static WebScrapeError fromPage(WebPageError error) { return {WebScrapeErrorKind::page, std::move(error), {}}; }
    static WebScrapeError unreadable(WebDemoError error) {
        return {WebScrapeErrorKind::content, {WebPageErrorKind::loadFailed, {}}, std::move(error)};
    }
    static WebScrapeError cancelled() { return {WebScrapeErrorKind::cancelled, {WebPageErrorKind::loadFailed, {}}, {}}; }

    // page: the page error's text; content: its message; cancelled: "The page read was cancelled".
    QString text() const;
};

template <class T>
using WebScrapeResult = ve_core::expected<T, WebScrapeError>;

}  // namespace kestrova::demos
