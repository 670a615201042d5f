#pragma once
// The page-reading script's JSON result, read without touching the network: the
// texts and colours as they will be reported, and the addresses still to fetch.
#include "demos/web/web_demo_error.hpp"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kestrova::demos {

struct PageReading {
    QString host;
    QString title;
    QString tagline;
    QStringList copy;
    QColor bg = Qt::black;
    QColor accent = QColor(0x55, 0x55, 0x55);
    QStringList fonts;
    QString logo;        // the logo's address as the page gave it, empty for none
    QStringList images;  // picture addresses, largest first
};

inline constexpr qsizetype maxScrapeResultBytes = qsizetype{16} << 20;
inline constexpr qsizetype maxCopyTexts = 40;
inline constexpr qsizetype maxImageEntries = 12;

// The page's host, or the whole address when it has none.
QString pageHost(const QUrl& page);

// Reads the script's result for `page`. Anything but a JSON object (or a text over
// 16 MiB) is WebDemoError::writer("Couldn't read the page content"). Each member is
// read on its own: one of the wrong type takes its default and the others are kept.
WebDemoResult<PageReading> readScrapeResult(const QString& text, const QUrl& page);

inline const QString unreadablePageText = QStringLiteral("Couldn't read the page content");

}  // namespace kestrova::demos
