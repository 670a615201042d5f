import QtQuick
import QtQuick.Controls.Basic as QQC
import Kestrova.UiKit

// One timeline action's button: dimmed and deaf to clicks while disabled.
Item {
    id: button
    property string icon
    property string help
    property bool actionEnabled: true
    property real frameWidth: 30
    property real frameHeight: 25
    property real iconSize: 13
    property color tint: Ink.textSecondary
    signal clicked()
    readonly property string toolTipText: help
    implicitWidth: frameWidth
    implicitHeight: frameHeight

    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: button.iconSize
        color: button.actionEnabled ? button.tint : Ink.textMuted
        opacity: button.actionEnabled ? 1 : 0.5
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: button.actionEnabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: if (button.actionEnabled) button.clicked()
    }
    QQC.ToolTip.visible: area.containsMouse && help !== ""
    QQC.ToolTip.delay: 600
    QQC.ToolTip.text: help
}
