import QtQuick
import Kestrova.UiKit

// Hue, saturation, brightness and (optionally) opacity of a colour text. Every drag
// reports the new text through hexEdited at once; the caller writes it back to
// `hex`. The knobs read `hex` when first shown and on Return in the text field.
Column {
    id: root

    property string hex
    property bool supportsOpacity: false
    property real h: 0
    property real s: 1
    property real b: 1
    property real a: 1
    property bool loaded: false
    readonly property color current: UiKit.hsbColor(h, s, b, a)
    readonly property alias square: square
    readonly property alias hueTrack: hueTrack
    readonly property alias opacityTrack: opacityTrack
    readonly property alias field: field
    readonly property alias swatch: swatch

    signal hexEdited(string hex)

    // Moves the knobs to the colour of `hex`; text that is not a colour moves nothing.
    function decode() {
        const hsb = UiKit.hsbOfText(hex);
        if (hsb === undefined)
            return;
        h = hsb[0];
        s = hsb[1];
        b = hsb[2];
        a = hsb[3];
    }

    function write() {
        hexEdited(UiKit.hsbHexString(h, s, b, a, supportsOpacity));
    }

    function loadOnce() {
        if (visible && !loaded) {
            decode();
            loaded = true;
        }
    }

    width: 224
    spacing: 12

    Component.onCompleted: loadOnce()
    onVisibleChanged: loadOnce()

    Item {
        id: square
        width: root.width
        height: 150

        Rectangle {
            anchors.fill: parent
            radius: 8
            color: UiKit.hsbColor(root.h, 1, 1, 1)
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            gradient: Gradient {
                orientation: Gradient.Horizontal
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 1) }
                GradientStop { position: 1; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(0, 0, 0, 0) }
                GradientStop { position: 1; color: Qt.rgba(0, 0, 0, 1) }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.color: Qt.rgba(1, 1, 1, 0.12)
            border.width: 1
        }
        Rectangle {
            x: root.s * square.width - 7
            y: (1 - root.b) * square.height - 7
            width: 14
            height: 14
            radius: 7
            color: root.current
            border.color: "#FFFFFF"
            border.width: 2
            antialiasing: true
        }
        MouseArea {
            anchors.fill: parent
            preventStealing: true

            function take(mouse) {
                root.s = UiKit.dragFraction(mouse.x, width);
                root.b = 1 - UiKit.dragFraction(mouse.y, height);
                root.write();
            }

            onPressed: (mouse) => take(mouse)
            onPositionChanged: (mouse) => take(mouse)
        }
    }

    PickerTrack {
        id: hueTrack
        width: root.width
        knob: root.h
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0 / 6; color: Qt.rgba(1, 0, 0, 1) }
            GradientStop { position: 1 / 6; color: Qt.rgba(1, 1, 0, 1) }
            GradientStop { position: 2 / 6; color: Qt.rgba(0, 1, 0, 1) }
            GradientStop { position: 3 / 6; color: Qt.rgba(0, 1, 1, 1) }
            GradientStop { position: 4 / 6; color: Qt.rgba(0, 0, 1, 1) }
            GradientStop { position: 5 / 6; color: Qt.rgba(1, 0, 1, 1) }
            GradientStop { position: 6 / 6; color: Qt.rgba(1, 0, 0, 1) }
        }
        onDragged: (fraction) => { root.h = fraction; root.write(); }
    }

    PickerTrack {
        id: opacityTrack
        visible: root.supportsOpacity
        width: root.width
        knob: root.a
        gradient: Gradient {
            orientation: Gradient.Horizontal
            // The same colour fully transparent, so the blend never darkens midway.
            GradientStop { position: 0; color: UiKit.hsbColor(root.h, root.s, root.b, 0) }
            GradientStop { position: 1; color: UiKit.hsbColor(root.h, root.s, root.b, 1) }
        }
        onDragged: (fraction) => { root.a = fraction; root.write(); }
    }

    Item {
        width: root.width
        height: Math.max(swatch.height, fieldBox.height)

        Rectangle {
            id: swatch
            anchors.verticalCenter: parent.verticalCenter
            width: 22
            height: 18
            radius: 4
            color: root.current
            border.color: Qt.rgba(1, 1, 1, 0.2)
            border.width: 1
        }
        Rectangle {
            id: fieldBox
            anchors.verticalCenter: parent.verticalCenter
            x: swatch.width + 6
            width: parent.width - x
            height: field.implicitHeight + 10
            radius: 6
            color: Ink.bgInput
            border.color: Ink.border
            border.width: 1

            TextInput {
                id: field
                anchors.fill: parent
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                verticalAlignment: TextInput.AlignVCenter
                clip: true
                font.family: UiKit.fixedFont.family
                font.pixelSize: 12
                color: Ink.textPrimary
                selectionColor: Ink.textMuted
                text: root.hex
                onTextEdited: root.hexEdited(text)
                onAccepted: root.decode()

                Text {
                    anchors.fill: parent
                    verticalAlignment: Text.AlignVCenter
                    visible: field.text.length === 0
                    text: "#RRGGBB"
                    font: field.font
                    color: Ink.textMuted
                }
            }
        }
    }
}
