#pragma once
// One finished clip of a web demo, in playing order.
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantList>

namespace kestrova::demos {

struct WebBeat {
    Q_GADGET
    Q_PROPERTY(QUrl url MEMBER url)
    Q_PROPERTY(double duration MEMBER duration)
    Q_PROPERTY(QString caption MEMBER caption)
public:
    QUrl url;         // the clip file
    double duration = 0;  // seconds
    QString caption;  // empty for the cards

    friend bool operator==(const WebBeat&, const WebBeat&) = default;
};

// The form handed to the editor: a list of WebBeat values.
QVariantList beatsToVariant(const QList<WebBeat>& beats);
QList<WebBeat> beatsFromVariant(const QVariant& value);

}  // namespace kestrova::demos

Q_DECLARE_METATYPE(kestrova::demos::WebBeat)
