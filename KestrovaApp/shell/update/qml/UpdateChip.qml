import QtQuick
import QtQuick.Controls
import Kestrova.UiKit
import Kestrova.Update

// The chip that offers an available update and shows the installer's progress.
// A click hands the release to the installer and does nothing else.
Rectangle {
    id: chip
    objectName: "updateChip"

    // The release offered, as UpdateChecker.available gives it.
    property var update
    property var installer: UpdateInstaller

    readonly property string phaseKind: installer && installer.phase ? installer.phase.kind : "idle"
    readonly property bool showsArrow: phaseKind !== "downloading" && phaseKind !== "installing"
    readonly property string label: phaseKind === "downloading" ? UiKit.percentText("", installer.phase.fraction)
                                  : phaseKind === "installing" ? "Installing\u2026"
                                  : "Update"
    readonly property string tooltip: update
        ? "Update to " + update.version + (update.notes ? " \u2014 " + update.notes : "")
        : ""
    readonly property alias hovered: area.containsMouse

    function activate() {
        if (chip.installer && chip.update) chip.installer.install(chip.update)
    }

    implicitWidth: row.implicitWidth + 20
    implicitHeight: row.implicitHeight + 10
    radius: height / 2
    color: Ink.bgHover
    border.color: Ink.border
    border.width: 1

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 5

        Icon {
            objectName: "updateChipArrow"
            visible: chip.showsArrow
            anchors.verticalCenter: parent.verticalCenter
            name: "arrow.down.circle.fill"
            size: 11
            color: Ink.textPrimary
        }
        Text {
            id: labelText
            objectName: "updateChipLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: chip.label
            textFormat: Text.PlainText
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Ink.textPrimary
            // The percentage keeps one width while its digits change.
            width: chip.phaseKind === "downloading" ? Math.max(implicitWidth, widest.width) : implicitWidth
            horizontalAlignment: Text.AlignHCenter

            TextMetrics {
                id: widest
                font: labelText.font
                text: "100%"
            }
        }
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: chip.activate()
    }

    ToolTip {
        id: tip
        objectName: "updateChipTooltip"
        visible: area.containsMouse && chip.tooltip !== ""
        delay: 600
        // The notes come from the server: never read as markup.
        contentItem: Text {
            objectName: "updateChipTooltipText"
            text: chip.tooltip
            textFormat: Text.PlainText
            color: Ink.textPrimary
            font.pixelSize: 11
        }
    }
}
