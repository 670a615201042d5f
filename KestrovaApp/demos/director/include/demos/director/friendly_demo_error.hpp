#pragma once
// The one wording of demo-director failures for the user, from an error's full
// description (an engine error reads Io("…")).
#include <QString>

namespace kestrova::demos {

QString friendlyDemoError(const QString& description);

}  // namespace kestrova::demos
