#pragma once
#include <QString>

namespace kestrova::assistant {

// A chat's title from a message's text: trimmed, and when longer than 40
// user-perceived characters its first 40, trimmed of spaces and tabs, then "…".
QString chatTitle(const QString& text);

}  // namespace kestrova::assistant
