import QtQuick

// Rows and dividers stacked at full width. It draws nothing of its own.
Column {
    width: parent ? parent.width : implicitWidth
    spacing: 0
}
