/*
 * Reads and writes the collaboration display name in the user's own native settings. Both methods
 * open the same store under the same key, so a name written by one is found by the other.
 */
#include "timeline/editor/app_defaults.hpp"

#include <QSettings>

namespace kestrova::timeline {
namespace {

constexpr auto displayNameKey = "collabDisplayName";

}  // namespace

QString AppDefaults::collabDisplayName() {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kestrova"), QStringLiteral("kestrova"));
    const QVariant value = s.value(QLatin1String(displayNameKey));
    // A missing key or a value of another type gives an empty string instead of a converted one.
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

void AppDefaults::setCollabDisplayName(const QString& name) {
    QSettings s(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kestrova"), QStringLiteral("kestrova"));
    s.setValue(QLatin1String(displayNameKey), name);
}

}  // namespace kestrova::timeline
