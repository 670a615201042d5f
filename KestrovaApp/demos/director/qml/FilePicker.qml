import QtQuick
import QtQuick.Controls
import Kestrova.UiKit

// Choosing the files the models read: a filter, the selection chips and count, the
// files in two captioned lists, and the footer that plans from the selection.
Item {
    id: root
    objectName: "filePicker"

    property var controller
    property var picker
    property string fileSearch
    signal fileSearchEdited(string text)
    signal close()

    Column {
        id: top
        anchors.left: parent.left
        anchors.right: parent.right

        Item {
            width: parent.width
            height: titles.implicitHeight + 26
            Column {
                id: titles
                anchors.left: parent.left
                anchors.leftMargin: 18
                anchors.top: parent.top
                anchors.topMargin: 13
                anchors.right: filter.left
                anchors.rightMargin: 12
                spacing: 2
                Text {
                    text: "Choose what to show"
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Ink.textPrimary
                }
                Text {
                    width: parent.width
                    text: "Pick the screen files Kestrova AI should read — no guessing. Suggested screens are checked."
                    elide: Text.ElideRight
                    font.pixelSize: 11
                    color: Ink.textMuted
                }
            }
            Rectangle {
                id: filter
                anchors.right: parent.right
                anchors.rightMargin: 18
                anchors.top: parent.top
                anchors.topMargin: 13
                width: filterRow.implicitWidth + 18
                height: filterRow.implicitHeight + 12
                radius: 7
                color: Ink.bgInput
                border.color: Ink.border
                Row {
                    id: filterRow
                    anchors.centerIn: parent
                    spacing: 6
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "magnifyingglass"
                        size: 11
                        color: Ink.textMuted
                    }
                    TextInput {
                        id: filterInput
                        objectName: "fileFilter"
                        anchors.verticalCenter: parent.verticalCenter
                        width: 150
                        text: root.fileSearch
                        clip: true
                        font.pixelSize: 12
                        color: Ink.textPrimary
                        selectByMouse: true
                        onTextEdited: root.fileSearchEdited(text)
                        Text {
                            anchors.fill: parent
                            visible: filterInput.text.length === 0
                            text: "Filter files"
                            font: filterInput.font
                            color: Ink.textMuted
                        }
                    }
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Ink.divider }
        Item {
            width: parent.width
            height: chips.implicitHeight + 18
            Row {
                id: chips
                anchors.left: parent.left
                anchors.leftMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                PickerChip {
                    objectName: "chipSuggested"
                    title: "Suggested"
                    onClicked: root.controller.selectSuggestedFiles()
                }
                PickerChip {
                    objectName: "chipSelectAll"
                    title: "Select all"
                    onClicked: root.controller.selectAllFiles(true)
                }
                PickerChip {
                    objectName: "chipClear"
                    title: "Clear"
                    onClicked: root.controller.selectAllFiles(false)
                }
            }
            Text {
                objectName: "fileCount"
                anchors.right: parent.right
                anchors.rightMargin: 18
                anchors.verticalCenter: parent.verticalCenter
                text: root.picker ? root.picker.countText : ""
                font.pixelSize: 11
                color: Ink.textMuted
            }
        }
        Rectangle { width: parent.width; height: 1; color: Ink.divider }
    }

    ListView {
        id: list
        objectName: "fileList"
        anchors.top: top.bottom
        anchors.bottom: bottomRule.top
        anchors.left: parent.left
        anchors.right: parent.right
        topMargin: 6
        bottomMargin: 6
        spacing: 1
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: root.picker
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
        delegate: Item {
            id: cell
            required property bool isSection
            required property string caption
            required property var fileId
            required property string name
            required property string folder
            required property string sizeText
            required property bool selected
            width: list.width
            height: isSection ? sectionCaption.implicitHeight : row.implicitHeight
            Text {
                id: sectionCaption
                objectName: "fileSection"
                visible: cell.isSection
                leftPadding: 18
                rightPadding: 18
                topPadding: 12
                bottomPadding: 4
                text: cell.caption
                font.pixelSize: 10
                font.weight: Font.DemiBold
                font.letterSpacing: 0.8
                color: Ink.textMuted
            }
            FileRow {
                id: row
                visible: !cell.isSection
                width: parent.width
                name: cell.name
                folder: cell.folder
                sizeText: cell.sizeText
                selected: cell.selected
                onClicked: root.controller.toggleFile(cell.fileId)
            }
        }
    }

    Rectangle {
        id: bottomRule
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Ink.divider
    }
    Item {
        id: footer
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        height: Math.max(buttons.implicitHeight, note.implicitHeight) + 24

        Row {
            id: note
            anchors.left: parent.left
            anchors.leftMargin: 18
            anchors.right: buttons.left
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 6
            readonly property bool failed: root.controller && root.controller.hasError
            Icon {
                visible: note.failed
                anchors.verticalCenter: parent.verticalCenter
                name: "exclamationmark.triangle"
                size: 11
                color: Ink.danger
            }
            Text {
                objectName: "pickerNote"
                width: note.width - (note.failed ? 17 : 0)
                anchors.verticalCenter: parent.verticalCenter
                text: note.failed ? root.controller.error : "Kestrova AI reads only the files you check."
                wrapMode: Text.WordWrap
                maximumLineCount: note.failed ? 2 : 1
                elide: Text.ElideRight
                font.pixelSize: 11
                color: note.failed ? Ink.danger : Ink.textMuted
            }
        }
        Row {
            id: buttons
            anchors.right: parent.right
            anchors.rightMargin: 18
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Btn {
                objectName: "pickerCancel"
                title: "Cancel"
                kind: BtnKind.Secondary
                onAction: {
                    root.controller.discard()
                    root.close()
                }
            }
            Btn {
                objectName: "generateStoryboard"
                title: "Generate storyboard"
                icon: "sparkles"
                kind: BtnKind.Primary
                enabled: !!root.picker && root.picker.selectedCount > 0
                opacity: enabled ? 1 : 0.5
                onAction: root.controller.planWithSelection()
            }
        }
    }
}
