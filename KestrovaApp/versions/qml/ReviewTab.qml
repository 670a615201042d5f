import QtQuick
import Kestrova.UiKit

// The Review tab: the share card for the current state, then the client's comments.
Column {
    id: tab
    objectName: "reviewTab"
    property var editor
    readonly property var review: editor ? editor.review : null
    readonly property color liveGreen: Qt.rgba(0.36, 0.75, 0.47, 1)
    spacing: 14

    Loader {
        width: tab.width
        sourceComponent: !tab.review ? null
                         : tab.review.card === "live" ? liveCard
                         : tab.review.card === "progress" ? progressCard : shareCard
    }
    Component { id: shareCard; ShareCard { review: tab.review } }
    Component { id: liveCard; LiveCard { review: tab.review; liveGreen: tab.liveGreen } }
    Component {
        id: progressCard
        Rectangle {
            objectName: "reviewProgressCard"
            height: progressRow.implicitHeight + 28
            radius: 12
            color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.6)
            border.color: Ink.border
            Row {
                id: progressRow
                x: 14; y: 14
                spacing: 10
                SpinnerLabel { anchors.verticalCenter: parent.verticalCenter }
                Column {
                    spacing: 2
                    Text { text: "Preparing preview…"; font.pixelSize: 12; font.weight: Font.Medium; color: Ink.textPrimary }
                    Text { text: "Encoding a lightweight copy to stream."; font.pixelSize: 11; color: Ink.textMuted }
                }
            }
        }
    }

    // Comments.
    Item {
        width: tab.width
        height: 16
        Text {
            text: "COMMENTS"
            font.pixelSize: 10
            font.weight: Font.DemiBold
            color: Ink.textMuted
            anchors.verticalCenter: parent.verticalCenter
        }
        Rectangle {
            objectName: "reviewOpenCount"
            visible: tab.review && tab.review.openCount > 0
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: openText.implicitWidth + 12
            height: 16
            radius: 8
            color: Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.6)
            Text {
                id: openText
                anchors.centerIn: parent
                text: tab.review ? tab.review.openCount + " open" : ""
                font.pixelSize: 10
                color: Ink.textSecondary
            }
        }
    }
    Column {
        objectName: "reviewEmpty"
        visible: !tab.review || tab.review.comments.length === 0
        width: tab.width
        topPadding: 30
        spacing: 6
        // Two speech bubbles.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 30; height: 24
            opacity: 0.6
            Rectangle { x: 0; y: 0; width: 18; height: 13; radius: 4; color: "transparent"; border.color: Ink.textMuted; border.width: 1.5 }
            Rectangle { x: 11; y: 9; width: 18; height: 13; radius: 4; color: Ink.bgPanel; border.color: Ink.textMuted; border.width: 1.5 }
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "No comments yet"
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Ink.textSecondary
        }
        Text {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: tab.review && tab.review.reviewLive ? "Client notes land here — tap one to jump the playhead."
                                                       : "Share a link to start collecting client feedback."
            font.pixelSize: 11
            color: Ink.textMuted
        }
    }
    Column {
        objectName: "reviewComments"
        width: tab.width
        spacing: 8
        Repeater {
            model: tab.review ? tab.review.comments : []
            CommentCard {
                width: tab.width
                comment: modelData
                onPressed: tab.review.seekToComment(modelData.t)
            }
        }
    }
}
