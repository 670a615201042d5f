import QtQuick
import Kestrova.UiKit

// What a panel shows while it has nothing to show: a symbol, a title and a line
// below it, centred, stacked 10 points apart over the width it is given. The
// caller pads it.
Column {
    id: root
    property string icon
    property string title
    property string message

    spacing: 10
    width: parent ? parent.width : implicitWidth

    Icon {
        objectName: "panelEmptyIcon"
        anchors.horizontalCenter: parent.horizontalCenter
        visible: root.icon !== ""
        name: root.icon
        size: 30
        color: Ink.textMuted
        opacity: 0.7
    }
    Text {
        objectName: "panelEmptyTitle"
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        text: root.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: Ink.textSecondary
    }
    Text {
        objectName: "panelEmptyMessage"
        width: root.width
        horizontalAlignment: Text.AlignHCenter
        visible: root.message !== ""
        text: root.message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.ceil(fontMetrics.lineSpacing) + 2
        font.pixelSize: 11
        color: Ink.textMuted
        FontMetrics { id: fontMetrics; font.pixelSize: 11 }
    }
}
