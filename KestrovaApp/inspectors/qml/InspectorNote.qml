import QtQuick
import Kestrova.UiKit

// A quiet line of explanation under a row.
Text {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    font.pixelSize: 11
    color: Ink.textMuted
}
