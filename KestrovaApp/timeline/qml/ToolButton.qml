import QtQuick
import QtQuick.Controls.Basic as QQC
import Kestrova.UiKit

// One editing tool's button: white on the hover fill with a faint outline while
// its tool is active, the secondary text colour without fill otherwise.
Item {
    id: button
    property string tool
    property string icon
    property string help
    property bool active: false
    signal clicked()
    readonly property string toolTipText: help
    implicitWidth: 30
    implicitHeight: 25

    Rectangle {
        objectName: button.objectName + "Fill"
        anchors.fill: parent
        radius: 6
        visible: button.active
        color: Ink.bgHover
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.12)
    }
    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: 13
        color: button.active ? "white" : Ink.textSecondary
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    QQC.ToolTip.visible: area.containsMouse && help !== ""
    QQC.ToolTip.delay: 600
    QQC.ToolTip.text: help
}
