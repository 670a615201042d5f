import QtQuick
import QtQuick.Layouts
import Kestrova.UiKit

// One pull request still to decide; its host sees the actions.
Rectangle {
    id: card
    required property string prId
    required property string title
    required property string author
    required property string source
    required property string target
    required property string status
    property var ctl

    objectName: "prRow"
    implicitHeight: column.implicitHeight + 16
    radius: 7
    color: Qt.rgba(Ink.bgInput.r, Ink.bgInput.g, Ink.bgInput.b, 0.5)
    border.color: Qt.rgba(1, 1, 1, 0.06)
    border.width: 1

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 5
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Icon { name: "arrow.triangle.pull"; size: 11; color: Ink.textSecondary }
            Text {
                Layout.fillWidth: true
                text: card.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: 12
                font.weight: Font.Medium
                color: Ink.textPrimary
            }
            Text { text: card.status; textFormat: Text.PlainText; font.pixelSize: 10; color: Ink.textMuted }
        }
        Text {
            Layout.fillWidth: true
            text: card.author + " · " + card.source + " → " + card.target
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 10
            color: Ink.textMuted
        }
        Row {
            objectName: "prActions"
            visible: !!card.ctl && card.ctl.isHost
            spacing: 6
            Repeater {
                model: [
                    { title: "Approve", primary: false, shown: card.status === "open" },
                    { title: "Merge", primary: true, shown: true },
                    { title: "Close", primary: false, shown: true }
                ]
                delegate: Rectangle {
                    required property var modelData
                    objectName: "prButton_" + modelData.title
                    visible: modelData.shown
                    width: label.implicitWidth + 14
                    height: label.implicitHeight + 6
                    radius: 5
                    color: modelData.primary ? Ink.btnPrimary : Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.6)
                    Text {
                        id: label
                        anchors.centerIn: parent
                        text: modelData.title
                        font.pixelSize: 10
                        font.weight: Font.DemiBold
                        color: modelData.primary ? Ink.btnPrimaryText : Ink.textPrimary
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (modelData.title === "Approve") card.ctl.approvePr(card.prId)
                            else if (modelData.title === "Merge") card.ctl.mergePr(card.prId)
                            else card.ctl.closePr(card.prId)
                        }
                    }
                }
            }
        }
    }
}
