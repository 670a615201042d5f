#pragma once
// One captured screen of a site.
#include <QImage>
#include <QString>
#include <QUuid>

namespace kestrova::demos {

struct WebSection {
    QUuid id;
    QImage image;
    QString caption;  // the headline seen on the screen, possibly empty
    bool selected = false;

    // The picture is not compared.
    friend bool operator==(const WebSection& a, const WebSection& b) {
        return a.id == b.id && a.selected == b.selected && a.caption == b.caption;
    }
};

}  // namespace kestrova::demos
