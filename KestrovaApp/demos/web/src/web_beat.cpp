/*
 * Converts finished beats to a QVariantList and back in the same order; on the way back, entries
 * that cannot convert to WebBeat are dropped, so the result may be shorter.
 */
#include "demos/web/web_beat.hpp"

namespace kestrova::demos {

QVariantList beatsToVariant(const QList<WebBeat>& beats) {
    QVariantList list;
    list.reserve(beats.size());
    for (const WebBeat& beat : beats) list << QVariant::fromValue(beat);
    return list;
}

QList<WebBeat> beatsFromVariant(const QVariant& value) {
    QList<WebBeat> beats;
    for (const QVariant& item : value.toList()) {
        if (item.canConvert<WebBeat>()) beats << item.value<WebBeat>();
    }
    return beats;
}

}  // namespace kestrova::demos
