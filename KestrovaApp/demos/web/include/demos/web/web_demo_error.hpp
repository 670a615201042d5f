#pragma once
// Why a capture or a render failed, and the one text the user sees for it.
#include "demos/webpage/web_page_error.hpp"
#include "ve_core/expected.hpp"

#include <QString>

#include <optional>

namespace kestrova::demos {

enum class WebDemoErrorKind {
    writer,    // a clip could not be written; carries why
    snapshot,  // the page could not be captured
    page,      // the page could not be loaded or scripted
};

struct WebDemoError {
    WebDemoErrorKind kind = WebDemoErrorKind::snapshot;
    QString message;                 // writer: why
    std::optional<WebPageError> page;

    static WebDemoError writer(QString message) { return {WebDemoErrorKind::writer, std::move(message), {}}; }
    static WebDemoError snapshot() { return {WebDemoErrorKind::snapshot, {}, {}}; }
    static WebDemoError fromPage(WebPageError error) { return {WebDemoErrorKind::page, {}, std::move(error)}; }

    // writer: its message; snapshot: "Couldn't capture the page"; page: the page's text.
    QString text() const;
    // Kind and every text the error carries, for classification and logs.
    QString description() const;
};

template <class T>
using WebDemoResult = ve_core::expected<T, WebDemoError>;

inline const QString tookTooLongText = QStringLiteral("The page took too long to load. Check the URL and try again.");
inline const QString couldNotLoadText =
    QStringLiteral("Couldn't load that site. Check the URL (and that it's publicly reachable).");

// A load time-out, or anything whose description speaks of cancelling, took too long;
// everything else could not be loaded.
QString friendly(const WebDemoError& error);

}  // namespace kestrova::demos
