import QtQuick
import Kestrova.UiKit

// Put inside a clickable control: the pointing hand while the pointer is over it.
HoverHandler {
    cursorShape: Qt.PointingHandCursor
}
