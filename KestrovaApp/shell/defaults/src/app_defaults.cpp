/*
 * Reads and writes a few strings in the user's settings file. Each call opens its own store,
 * enters a group where the value belongs to a project or session, and handles one key, so no state
 * is kept between calls.
 */
#include "shell/defaults/app_defaults.hpp"

#include <QSettings>
#include <QUrl>

namespace kestrova::timeline {
namespace {

constexpr auto displayNameKey = "collabDisplayName";
constexpr auto reviewTokensGroup = "reviewTokens";
constexpr auto joinedProjectsGroup = "joinedProjects";

// The object is built directly in the caller, as QSettings cannot be copied. Stores on the same
// file share their data within the process, so a value set through one is seen by the next.
QSettings store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("kestrova"),
                     QStringLiteral("kestrova"));
}

// A missing key gives an invalid variant and so an empty string. A value of another type does the
// same, such as an unquoted "a, b" typed into the file, which QSettings reads as a list.
QString stringOr(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// Settings keys read "/" and "\" as nested groups; the whole path, percent-encoded,
// stays one key.
QString projectKey(const QString& projectPath) {
    // For example, "/p/a b" becomes "%2Fp%2Fa%20b". The result is plain ASCII, so reading it as
    // Latin-1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(projectPath));
}

}  // namespace

QString AppDefaults::collabDisplayName() { return stringOr(store().value(QLatin1String(displayNameKey))); }

void AppDefaults::setCollabDisplayName(const QString& name) { store().setValue(QLatin1String(displayNameKey), name); }

QString AppDefaults::reviewToken(const QString& projectPath) {
    QSettings s = store();
    s.beginGroup(QLatin1String(reviewTokensGroup));
    return stringOr(s.value(projectKey(projectPath)));
}

void AppDefaults::setReviewToken(const QString& projectPath, const QString& token) {
    QSettings s = store();
    s.beginGroup(QLatin1String(reviewTokensGroup));
    s.setValue(projectKey(projectPath), token);
}

QString AppDefaults::joinedProject(const QString& sessionKey) {
    QSettings s = store();
    s.beginGroup(QLatin1String(joinedProjectsGroup));
    // The session key is used as given, without the encoding project paths get; the setter must
    // store it in the same form.
    return stringOr(s.value(sessionKey));
}

void AppDefaults::setJoinedProject(const QString& sessionKey, const QString& projectPath) {
    QSettings s = store();
    s.beginGroup(QLatin1String(joinedProjectsGroup));
    s.setValue(sessionKey, projectPath);
}

}  // namespace kestrova::timeline
