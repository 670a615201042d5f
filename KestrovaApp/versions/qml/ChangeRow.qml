import QtQuick
import Kestrova.UiKit

// One pending change: its kind's mark and its text on one line. A kind the views
// do not know is drawn as a plain dot.
Rectangle {
    id: row
    required property string text
    required property string kind
    property color addition
    property color removal

    implicitHeight: label.implicitHeight + 10
    radius: 5
    color: Qt.rgba(Ink.bgInput.r, Ink.bgInput.g, Ink.bgInput.b, 0.35)

    Item {
        id: mark
        x: 8
        width: 12
        height: parent.height
        Icon {
            objectName: "changeIcon"
            anchors.centerIn: parent
            name: row.kind === "added" ? "plus" : row.kind === "removed" ? "minus" : "circle.fill"
            size: row.kind === "modified" ? 5 : 9
            color: row.kind === "added" ? row.addition : row.kind === "removed" ? row.removal : Ink.textSecondary
        }
    }
    Text {
        id: label
        objectName: "changeText"
        anchors.left: mark.right
        anchors.leftMargin: 8
        anchors.right: parent.right
        anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        text: row.text
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: 11
        color: Ink.textSecondary
    }
}
