#pragma once
// The one letter of an author's badge in the history.
#include <QString>

namespace kestrova::versions {

// The first user-perceived character of `name` in upper case; "?" for no name.
QString avatarLetter(const QString& name);

}  // namespace kestrova::versions
