#pragma once
// The application's own small preferences, kept apart from the engine's settings:
// $XDG_CONFIG_HOME/kestrova/kestrova.conf.
#include <QString>

namespace kestrova::timeline {

class AppDefaults {
public:
    // The name collaborators see; empty when none was chosen.
    static QString collabDisplayName();
    static void setCollabDisplayName(const QString& name);

    // The last review token made for a project folder; empty when there is none.
    static QString reviewToken(const QString& projectPath);
    static void setReviewToken(const QString& projectPath, const QString& token);

    // The project a joined session went into, by the session's key; empty when none.
    static QString joinedProject(const QString& sessionKey);
    static void setJoinedProject(const QString& sessionKey, const QString& projectPath);
};

}  // namespace kestrova::timeline
