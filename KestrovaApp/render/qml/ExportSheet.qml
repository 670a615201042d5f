import QtQuick
import QtQuick.Dialogs
import Kestrova.UiKit

// The export settings: six pickers, the duration and estimated size, the progress of a
// running export, and Cancel and Export. `exporter` is the editor's export controller.
Rectangle {
    id: sheet
    objectName: "exportSheet"
    property var editor
    property var exporter: editor && editor.exporter !== undefined ? editor.exporter : null

    signal close()

    readonly property color tint: Qt.rgba(0.85, 0.85, 0.85, 1)

    implicitWidth: 560
    implicitHeight: 560
    width: 560
    height: 560
    radius: 12
    color: Ink.bgPanel
    border.color: Ink.border

    function pickerItems(values, labels, apply) {
        var out = [];
        values = values || [];
        labels = labels || values;
        for (var i = 0; i < values.length; ++i) {
            (function (value, title) {
                out.push({ title: title, action: function () { apply(value); } });
            })(values[i], labels[i]);
        }
        return out;
    }
    function labelOf(values, labels, value) {
        values = values || [];
        labels = labels || values;
        var i = values.indexOf(value);
        return i >= 0 ? labels[i] : value;
    }

    Column {
        id: body
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top

        // Header.
        Item {
            width: parent.width
            height: header.implicitHeight + 32
            Row {
                id: header
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 10
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: "square.and.arrow.up"
                    size: 16
                    color: Ink.textSecondary
                }
                Text {
                    objectName: "exportSheetTitle"
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Export video"
                    font.pixelSize: 15
                    font.weight: Font.DemiBold
                    color: Ink.textPrimary
                }
            }
        }

        // The form: "Video" with the six pickers, "Output" with two rows.
        Column {
            x: 20
            width: parent.width - 40
            spacing: 6

            Text {
                text: "Video"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Ink.textMuted
            }
            Rectangle {
                width: parent.width
                height: videoRows.implicitHeight + 8
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.04)
                border.color: Ink.border
                Column {
                    id: videoRows
                    anchors.fill: parent
                    anchors.margins: 4
                    Repeater {
                        model: [
                            { name: "Resolution", key: "res" },
                            { name: "Frame rate", key: "fps" },
                            { name: "Codec", key: "codec" },
                            { name: "Quality", key: "quality" },
                            { name: "Bitrate", key: "bitrate" },
                            { name: "Format", key: "format" }
                        ]
                        delegate: Item {
                            required property var modelData
                            objectName: "exportRow:" + modelData.name
                            width: videoRows.width
                            height: 36
                            readonly property var values: {
                                if (!sheet.exporter) return [];
                                switch (modelData.key) {
                                case "res": return sheet.exporter.resValues || [];
                                case "fps": return sheet.exporter.fpsValues || [];
                                case "codec": return sheet.exporter.codecValues || [];
                                case "quality": return sheet.exporter.qualityValues || [];
                                case "bitrate": return sheet.exporter.bitrateValues || [];
                                }
                                return sheet.exporter.formatValues || [];
                            }
                            readonly property var labels: modelData.key === "fps" && sheet.exporter
                                                          ? sheet.exporter.fpsLabels : values
                            readonly property string current: {
                                if (!sheet.exporter) return "";
                                switch (modelData.key) {
                                case "res": return sheet.exporter.exportRes || "";
                                case "fps": return sheet.exporter.exportFps || "";
                                case "codec": return sheet.exporter.exportCodec || "";
                                case "quality": return sheet.exporter.exportQuality || "";
                                case "bitrate": return sheet.exporter.exportBitrate || "";
                                }
                                return sheet.exporter.exportFormat || "";
                            }
                            function apply(value) {
                                switch (modelData.key) {
                                case "res": sheet.exporter.exportRes = value; break;
                                case "fps": sheet.exporter.exportFps = value; break;
                                case "codec": sheet.exporter.exportCodec = value; break;
                                case "quality": sheet.exporter.exportQuality = value; break;
                                case "bitrate": sheet.exporter.exportBitrate = value; break;
                                default: sheet.exporter.exportFormat = value;
                                }
                            }
                            Text {
                                x: 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                font.pixelSize: 13
                                color: Ink.textPrimary
                            }
                            PrefMenu {
                                objectName: "exportPicker:" + modelData.name
                                anchors.right: parent.right
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                label: sheet.labelOf(parent.values, parent.labels, parent.current)
                                items: sheet.pickerItems(parent.values, parent.labels, parent.apply)
                            }
                        }
                    }
                }
            }

            Item { width: 1; height: 8 }
            Text {
                text: "Output"
                font.pixelSize: 11
                font.weight: Font.DemiBold
                color: Ink.textMuted
            }
            Rectangle {
                width: parent.width
                height: outputRows.implicitHeight + 8
                radius: 8
                color: Qt.rgba(1, 1, 1, 0.04)
                border.color: Ink.border
                Column {
                    id: outputRows
                    anchors.fill: parent
                    anchors.margins: 4
                    Repeater {
                        model: [
                            { name: "Duration", value: sheet.exporter ? sheet.exporter.durationText || "" : "" },
                            { name: "Estimated size", value: sheet.exporter ? sheet.exporter.estSizeText || "" : "" }
                        ]
                        delegate: Item {
                            required property var modelData
                            width: outputRows.width
                            height: 32
                            Text {
                                x: 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.name
                                font.pixelSize: 13
                                color: Ink.textPrimary
                            }
                            Text {
                                objectName: "exportValue:" + modelData.name
                                anchors.right: parent.right
                                anchors.rightMargin: 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.value
                                font.pixelSize: 13
                                color: Ink.textSecondary
                            }
                        }
                    }
                }
            }
        }

        // The progress of a running export, with its Stop button.
        Item {
            objectName: "exportProgressGroup"
            visible: sheet.exporter !== null && sheet.exporter.exporting
            width: parent.width
            height: visible ? progressColumn.implicitHeight + 12 + 6 : 0
            Column {
                id: progressColumn
                x: 20
                y: 12
                width: parent.width - 40
                spacing: 5
                Rectangle {
                    width: parent.width
                    height: 4
                    radius: 2
                    color: Qt.rgba(1, 1, 1, 0.12)
                    Rectangle {
                        objectName: "exportProgressBar"
                        width: parent.width * Math.max(0, Math.min(1, sheet.exporter ? sheet.exporter.exportProgress : 0))
                        height: parent.height
                        radius: 2
                        color: Qt.rgba(0.75, 0.75, 0.75, 1)
                    }
                }
                Item {
                    width: parent.width
                    height: stopButton.implicitHeight
                    Text {
                        objectName: "exportProgressText"
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Rendering " + Math.floor((sheet.exporter ? sheet.exporter.exportProgress : 0) * 100) + "%"
                        font.pixelSize: 11
                        font.family: "monospace"
                        color: Ink.textMuted
                    }
                    Btn {
                        id: stopButton
                        objectName: "exportStop"
                        anchors.right: parent.right
                        title: "Stop"
                        kind: BtnKind.Secondary
                        onAction: sheet.exporter.cancelExport()
                    }
                }
            }
        }

        Text {
            objectName: "exportErrorText"
            visible: text !== ""
            x: 20
            width: parent.width - 40
            topPadding: 8
            text: sheet.exporter ? sheet.exporter.exportError : ""
            wrapMode: Text.WordWrap
            font.pixelSize: 12
            color: "#E5675F"
        }
    }

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: footer.top
        anchors.bottomMargin: 16
        height: 1
        color: Ink.border
    }
    Row {
        id: footer
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        spacing: 10
        Btn {
            objectName: "exportSheetCancel"
            width: Math.max(92, implicitWidth)
            title: "Cancel"
            kind: BtnKind.Secondary
            onAction: {
                if (sheet.exporter) sheet.exporter.showExportSheet = false;
                sheet.close();
            }
        }
        Btn {
            objectName: "exportSheetExport"
            width: Math.max(92, implicitWidth)
            title: "Export"
            kind: BtnKind.Primary
            onAction: {
                if (sheet.exporter) sheet.exporter.showExportSheet = false;
                sheet.close();
                if (sheet.exporter) sheet.exporter.exportVideo();
            }
        }
    }

    // The save dialog, asked for by the controller once Export is pressed.
    FileDialog {
        id: saveDialog
        objectName: "exportSaveDialog"
        fileMode: FileDialog.SaveFile
        // The toolkit's own dialog would confirm a file to write with "Open".
        acceptLabel: "Save"
        onAccepted: sheet.exporter.saveLocationChosen(selectedFile)
        onRejected: sheet.exporter.saveLocationCancelled()
    }
    Connections {
        target: sheet.exporter
        ignoreUnknownSignals: true
        function onSaveLocationRequested(folder, proposedName, nameFilter) {
            saveDialog.nameFilters = [nameFilter];
            saveDialog.currentFolder = folder;
            saveDialog.selectedFile = folder + "/" + proposedName;
            saveDialog.open();
        }
    }
}
