import QtQuick
import QtQuick.Controls
import Kestrova.UiKit
import Kestrova.Demos

// What the engine learned about the product: name, tagline, stack, grounding, the
// first features and the engine's warnings.
Rectangle {
    id: root
    objectName: "briefColumn"

    // The director's plan summary: name, tagline and stack when the brief has them,
    // features, componentCount, referenceCount and warnings.
    property var summary: ({})
    readonly property var features: summary.features ? summary.features : []
    readonly property var warnings: summary.warnings ? summary.warnings : []

    color: Qt.rgba(Ink.bgPanel.r, Ink.bgPanel.g, Ink.bgPanel.b, Ink.bgPanel.a * 0.5)

    component Info: Column {
        property string label
        property string value
        width: parent ? parent.width : 0
        spacing: 3
        Text {
            text: parent.label.toUpperCase()
            font.pixelSize: 9
            font.weight: Font.DemiBold
            color: Ink.textMuted
        }
        Text {
            width: parent.width
            text: parent.value
            wrapMode: Text.WordWrap
            font.pixelSize: 11
            color: Ink.textSecondary
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: blocks.implicitHeight + 32
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

        Column {
            id: blocks
            objectName: "briefBlocks"
            x: 16
            y: 16
            width: flick.width - 32
            spacing: 16

            Column {
                width: parent.width
                spacing: 5
                Text {
                    text: "PRODUCT BRIEF"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: Ink.textMuted
                }
                Text {
                    objectName: "briefName"
                    width: parent.width
                    text: root.summary.name !== undefined ? root.summary.name : ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: 19
                    font.weight: Font.Bold
                    color: Ink.textPrimary
                }
                Text {
                    objectName: "briefTagline"
                    visible: root.summary.tagline !== undefined
                    width: parent.width
                    text: visible ? root.summary.tagline : ""
                    wrapMode: Text.WordWrap
                    font.pixelSize: 12
                    color: Ink.textSecondary
                }
            }
            Info {
                objectName: "briefStack"
                label: "Stack"
                value: root.summary.stack !== undefined ? root.summary.stack : "Unknown"
            }
            Info {
                objectName: "briefGrounding"
                label: "Grounding"
                value: DirectorText.groundingText(root.summary.componentCount !== undefined ? root.summary.componentCount : 0,
                                                  root.summary.referenceCount !== undefined ? root.summary.referenceCount : 0)
            }
            Column {
                objectName: "briefFeatures"
                visible: root.features.length > 0
                width: parent.width
                spacing: 7
                Text {
                    text: "FEATURES FOUND"
                    font.pixelSize: 10
                    font.weight: Font.DemiBold
                    color: Ink.textMuted
                }
                Repeater {
                    objectName: "briefFeatureList"
                    model: root.features.slice(0, 8)
                    delegate: Row {
                        required property string modelData
                        width: parent.width
                        spacing: 7
                        Rectangle {
                            y: 5
                            width: 4
                            height: 4
                            radius: 2
                            color: Ink.textMuted
                        }
                        Text {
                            width: parent.width - 11
                            text: modelData
                            wrapMode: Text.WordWrap
                            font.pixelSize: 11
                            color: Ink.textSecondary
                        }
                    }
                }
            }
            Rectangle {
                objectName: "briefWarnings"
                visible: root.warnings.length > 0
                width: parent.width
                height: warningLines.implicitHeight + 20
                radius: 8
                color: Ink.bgInput
                Column {
                    id: warningLines
                    x: 10
                    y: 10
                    width: parent.width - 20
                    spacing: 6
                    Repeater {
                        model: root.warnings
                        delegate: Row {
                            required property string modelData
                            width: warningLines.width
                            spacing: 5
                            Icon {
                                name: "info.circle"
                                size: 10
                                color: Ink.textMuted
                            }
                            Text {
                                width: parent.width - 15
                                text: modelData
                                wrapMode: Text.WordWrap
                                font.pixelSize: 10
                                color: Ink.textMuted
                            }
                        }
                    }
                }
            }
        }
    }
}
