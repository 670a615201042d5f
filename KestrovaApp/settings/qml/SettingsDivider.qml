import QtQuick
import Kestrova.UiKit

// A one-point rule with 10 points of room above and below.
Item {
    width: parent ? parent.width : 0
    implicitHeight: 21

    Rectangle {
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        height: 1
        color: Ink.divider
    }
}
