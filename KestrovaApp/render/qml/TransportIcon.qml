import QtQuick
import Kestrova.UiKit

// One transport button: the symbol in the primary ink, centred in 34 x 30 points.
Item {
    id: button
    property string symbol
    property real symbolSize: 14
    signal action()

    implicitWidth: 34
    implicitHeight: 30

    Icon {
        anchors.centerIn: parent
        name: button.symbol
        size: button.symbolSize
        color: Ink.textPrimary
    }
    TapHandler {
        onTapped: button.action()
    }
    HoverHandler {
        cursorShape: Qt.PointingHandCursor
    }
}
