import QtQuick
import QtQuick.Controls.Basic as QQC

// A tooltip shown after a short rest of the pointer.
QQC.ToolTip {
    property bool shown: false
    visible: shown
    delay: 600
}
