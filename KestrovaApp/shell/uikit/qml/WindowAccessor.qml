import QtQuick
import Kestrova.UiKit

// Placed behind the root view. The window keeps the system's own decorations, so
// there is nothing to adjust: it draws nothing and changes nothing.
Item {
}
