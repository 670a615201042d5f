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
};

}  // namespace kestrova::timeline
