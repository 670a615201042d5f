#pragma once
// What the assistant learns of a web page: its brand, short texts, font, and its
// logo and pictures as files on this machine.
#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrova::demos {

struct ScrapedSite {
    QString host;      // the page's host, or its whole address when it has none
    QString title;     // never empty
    QString tagline;   // possibly empty
    QStringList copy;  // at most 40 short texts, in page order
    QColor bg = Qt::black;                   // always set
    QColor accent = QColor(0x55, 0x55, 0x55);  // always set
    QStringList fonts;                       // the body's font-family text, when the page gives one
    std::optional<QString> logo;             // absolute path of the downloaded logo
    QStringList images;                      // absolute paths of the downloaded pictures, in page order
};

}  // namespace kestrova::demos
