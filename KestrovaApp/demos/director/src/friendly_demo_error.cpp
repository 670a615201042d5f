/*
 * Maps a raw error description to a sentence the user can act on. The checks run from top to
 * bottom and the first match wins, so a text with both "401" and "429" asks for a new login.
 * Whatever matches nothing gets the general retry message.
 */
#include "demos/director/friendly_demo_error.hpp"

namespace kestrova::demos {

namespace {

// ASCII case folding on purpose: under a Turkish locale "UNAUTHORIZED" must still match.
bool containsFolded(const QString& haystack, QLatin1StringView needle) {
    // Only the haystack is folded, so a needle has to be passed in lower case to match. 'A' is 65
    // and moves by 32 to 'a', 97; letters outside ASCII stay as they are.
    QString folded = haystack;
    for (QChar& c : folded) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + ('a' - 'A'));
    }
    return folded.contains(needle);
}

}  // namespace

QString friendlyDemoError(const QString& description) {
    if (description.contains(QLatin1String("401")) || description.contains(QLatin1String("403")) ||
        containsFolded(description, QLatin1String("unauthorized"))) {
        return QStringLiteral(
            "Kestrova AI rejected this login session. Sign out in Settings, sign in again, then retry the demo.");
    }
    if (description.contains(QLatin1String("429")) || containsFolded(description, QLatin1String("capacity"))) {
        return QStringLiteral("Kestrova AI is busy right now. Wait a moment and tap Retry.");
    }
    if (containsFolded(description, QLatin1String("timed out"))) {
        return QStringLiteral("Kestrova AI took too long on this one. Tap Retry to finish it.");
    }
    if (containsFolded(description, QLatin1String("sign in"))) {
        return QStringLiteral("Sign in to Kestrova before creating a demo.");
    }
    return QStringLiteral("Kestrova AI couldn't finish that. Tap Retry.");
}

}  // namespace kestrova::demos
