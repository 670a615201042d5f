import QtQuick
import QtQuick.Layouts
import Kestrova.UiKit

// The message field, the commit button and, for a joined collaborator, the review
// submission; the last failure's words below them.
ColumnLayout {
    id: composer
    objectName: "commitComposer"
    property var ctl
    readonly property var ui: ctl ? ctl.ui : null
    spacing: 7

    Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: Ink.divider }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: Math.min(Math.max(message.contentHeight, lineMetrics.height), lineMetrics.height * 3) + 16
        radius: 7
        color: Ink.bgInput
        border.color: Ink.border
        border.width: 1
        clip: true
        FontMetrics { id: lineMetrics; font.pixelSize: 12 }
        TextEdit {
            id: message
            objectName: "commitMessage"
            anchors.fill: parent
            anchors.leftMargin: 9
            anchors.rightMargin: 9
            anchors.topMargin: 8
            anchors.bottomMargin: 8
            wrapMode: TextEdit.Wrap
            textFormat: TextEdit.PlainText
            font.pixelSize: 12
            color: Ink.textPrimary
            selectionColor: Ink.textMuted
            text: composer.ui ? composer.ui.commitMessage : ""
            onTextChanged: if (composer.ui && composer.ui.commitMessage !== text) composer.ui.commitMessage = text
            Text {
                visible: message.text.length === 0
                text: "Summary"
                font: message.font
                color: Ink.textMuted
            }
        }
    }

    Rectangle {
        id: commitButton
        objectName: "commitButton"
        readonly property bool possible: !!composer.ctl && composer.ctl.canCommit
        Layout.fillWidth: true
        implicitHeight: commitLabel.implicitHeight + 16
        radius: 7
        color: possible ? Ink.btnPrimary : Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.5)
        Text {
            id: commitLabel
            objectName: "commitLabel"
            anchors.centerIn: parent
            text: composer.ctl ? composer.ctl.commitLabel : ""
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: commitButton.possible ? Ink.btnPrimaryText : Ink.textMuted
        }
        MouseArea {
            anchors.fill: parent
            enabled: commitButton.possible
            cursorShape: Qt.PointingHandCursor
            onClicked: composer.ctl.commitAction()
        }
    }

    Rectangle {
        objectName: "reviewButton"
        visible: !!composer.ctl && composer.ctl.canSubmitForReview
        Layout.fillWidth: true
        implicitHeight: reviewLabel.implicitHeight + 14
        radius: 7
        color: Qt.rgba(Ink.bgHover.r, Ink.bgHover.g, Ink.bgHover.b, 0.5)
        border.color: Qt.rgba(1, 1, 1, 0.08)
        border.width: 1
        Row {
            id: reviewLabel
            anchors.centerIn: parent
            spacing: 5
            Icon { name: "arrow.up.doc"; size: 10; color: Ink.textSecondary; anchors.verticalCenter: parent.verticalCenter }
            Text { text: "Submit for review"; font.pixelSize: 11; font.weight: Font.Medium; color: Ink.textSecondary }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: composer.ctl.submitForReview()
        }
    }

    ErrorLine {
        objectName: "vcErrorLine"
        Layout.fillWidth: true
        text: composer.ctl ? composer.ctl.vcError : ""
    }
}
