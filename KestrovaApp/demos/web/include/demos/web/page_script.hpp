#pragma once
// Scripts run in captured pages. The rules several of them share (meta lookup,
// title, tagline, accent, logo) live in one resource that is put in front of each.
#include <QString>

namespace kestrova::demos {

// The shared rules followed by the script at `resource` (a Qt resource path), as one
// text to run; "null" when the script cannot be read.
QString pageScript(const QString& resource);

}  // namespace kestrova::demos
