import QtQuick
import Kestrova.UiKit

// Shown while nothing of this project is shared: the offer to create a link, headed
// by the message of this project's failed share.
Rectangle {
    id: card
    objectName: "reviewShareCard"
    property var review
    height: body.implicitHeight + 28
    radius: 12
    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, 0.6)
    border.color: Ink.border

    Column {
        id: body
        x: 14; y: 14
        width: card.width - 28
        spacing: 10
        Text {
            objectName: "reviewFailure"
            visible: text.length > 0
            width: parent.width
            wrapMode: Text.WordWrap
            text: card.review ? card.review.failureMessage : ""
            font.pixelSize: 11
            color: Qt.rgba(0.95, 0.5, 0.4, 1)
        }
        Column {
            width: parent.width
            spacing: 4
            Text { text: "Share for review"; font.pixelSize: 14; font.weight: Font.DemiBold; color: Ink.textPrimary }
            Text {
                width: parent.width
                wrapMode: Text.WordWrap
                lineHeight: 1.15
                text: "A link your client opens in any browser. It streams straight from this computer — nothing is uploaded."
                font.pixelSize: 12
                color: Ink.textMuted
            }
        }
        Rectangle {
            id: button
            objectName: "createReviewLink"
            readonly property bool enabled: card.review && card.review.canShare
            width: parent.width
            height: 32
            radius: 8
            color: Ink.btnPrimary
            opacity: enabled ? 1 : 0.4
            Text {
                anchors.centerIn: parent
                text: "Create review link"
                font.pixelSize: 12
                font.weight: Font.DemiBold
                color: Ink.btnPrimaryText
            }
            MouseArea {
                anchors.fill: parent
                enabled: button.enabled
                onClicked: card.review.startReviewExport(false)
            }
        }
    }
}
