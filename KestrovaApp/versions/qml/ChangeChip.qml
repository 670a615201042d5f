import QtQuick
import Kestrova.UiKit

// A count beside its sign, as the change header and the commit rows show it.
Text {
    font.family: UiKit.fixedFont.family
    font.pixelSize: 9
    font.weight: Font.DemiBold
    textFormat: Text.PlainText
}
