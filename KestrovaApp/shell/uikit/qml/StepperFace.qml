import QtQuick
import Kestrova.UiKit

// One button of a minus/plus stepper: the symbol, semibold and centred in its
// frame, the whole frame clickable. Disabled, it ignores clicks and is drawn in
// `disabledColor`.
Item {
    id: root

    property string symbol: "plus"
    property real pointSize: 11
    property real frameWidth: 28
    property real frameHeight: 26
    property color color: Ink.textSecondary
    property color disabledColor: Qt.rgba(Ink.textMuted.r, Ink.textMuted.g, Ink.textMuted.b, 0.4)

    signal clicked()

    implicitWidth: frameWidth
    implicitHeight: frameHeight

    Icon {
        objectName: "stepperFaceIcon"
        anchors.centerIn: parent
        name: root.symbol
        size: root.pointSize
        color: root.enabled ? root.color : root.disabledColor
    }
    MouseArea {
        anchors.fill: parent
        enabled: root.enabled
        onClicked: root.clicked()
    }
    PointerOnHover { enabled: root.enabled }
}
