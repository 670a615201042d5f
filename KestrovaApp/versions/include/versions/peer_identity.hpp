#pragma once
// How a collaborator is told apart on screen: a colour from the peer's id and up
// to two initials from the name. The timeline's peer marks and the Collab tab's
// people list use the same two.
#include <QString>

namespace kestrova::versions {

// One of six colours, "#RRGGBB", chosen by a hash of the id's UTF-8 bytes; the
// empty id has the last one.
QString peerColor(const QString& peerId);

// The first user-perceived character of each of the first two words (split at
// U+0020 only), joined and upper-cased; "?" when there is no word. A character
// outside the basic plane or with combining marks is never cut in half.
QString peerInitials(const QString& name);

}  // namespace kestrova::versions
