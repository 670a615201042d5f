import QtQuick
import Kestrova.UiKit

// Why the last action did not happen, in the danger colour.
Text {
    visible: text !== ""
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.pixelSize: 11
    color: Ink.danger
}
