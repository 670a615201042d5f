import QtQuick
import Kestrova.UiKit

// A live share of this project: status and viewers, the link with its copy button,
// and Stop and New link.
Rectangle {
    id: card
    objectName: "reviewLiveCard"
    property var review
    property color liveGreen
    height: body.implicitHeight + 28
    radius: 12
    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.6)
    border.color: Ink.border

    component ActionButton: Rectangle {
        id: action
        property string title
        property string icon
        signal clicked()
        height: 28
        radius: 7
        color: Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.6)
        border.color: Ink.border
        Text {
            anchors.centerIn: parent
            text: action.icon + "  " + action.title
            font.pixelSize: 11
            font.weight: Font.Medium
            color: Ink.textSecondary
        }
        MouseArea { anchors.fill: parent; onClicked: action.clicked() }
    }

    Column {
        id: body
        x: 14; y: 14
        width: card.width - 28
        spacing: 10
        Row {
            spacing: 7
            Rectangle {
                width: 7; height: 7; radius: 3.5
                color: card.liveGreen
                anchors.verticalCenter: parent.verticalCenter
                Rectangle { anchors.centerIn: parent; width: 13; height: 13; radius: 6.5; color: card.liveGreen; opacity: 0.25 }
            }
            Text { text: "Live"; font.pixelSize: 12; font.weight: Font.DemiBold; color: Ink.textPrimary }
            Text {
                objectName: "reviewWatching"
                visible: card.review && card.review.viewerCount >= 1
                text: card.review ? "◉ " + card.review.viewerCount + " watching" : ""
                font.pixelSize: 11
                color: Ink.textSecondary
            }
        }
        Row {
            spacing: 6
            width: parent.width
            Rectangle {
                width: parent.width - 30
                height: 26
                radius: 6
                color: Ink.bgInput
                Text {
                    objectName: "reviewLink"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideMiddle
                    text: card.review ? card.review.linkShown : ""
                    font.family: "monospace"
                    font.pixelSize: 12
                    color: Ink.textPrimary
                }
            }
            Item {
                id: copyButton
                objectName: "copyReviewLink"
                readonly property bool copied: card.review && card.review.ui.reviewLinkCopied
                width: 24
                height: 26
                // Two overlapping sheets; a check mark once copied.
                Rectangle {
                    visible: !copyButton.copied
                    x: 5; y: 6; width: 10; height: 12; radius: 2
                    color: "transparent"; border.color: Ink.textSecondary; border.width: 1.2
                }
                Rectangle {
                    visible: !copyButton.copied
                    x: 9; y: 9; width: 10; height: 12; radius: 2
                    color: Ink.bgPanel; border.color: Ink.textSecondary; border.width: 1.2
                }
                Text {
                    visible: copyButton.copied
                    anchors.centerIn: parent
                    text: "✓"
                    font.pixelSize: 14
                    font.bold: true
                    color: card.liveGreen
                }
                MouseArea { anchors.fill: parent; onClicked: card.review.copyLink() }
            }
        }
        Row {
            spacing: 8
            width: parent.width
            ActionButton {
                objectName: "stopReview"
                width: (parent.width - 8) / 2
                title: "Stop"; icon: "■"
                onClicked: card.review.stopShare()
            }
            ActionButton {
                objectName: "newReviewLink"
                width: (parent.width - 8) / 2
                title: "New link"; icon: "⟳"
                onClicked: card.review.newLink()
            }
        }
    }
}
