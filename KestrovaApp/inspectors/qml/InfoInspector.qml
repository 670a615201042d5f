import QtQuick

// The clip's timing: one row per { label, value } of `rows`.
Column {
    id: root
    property var rows: []
    width: parent ? parent.width : implicitWidth
    spacing: 11
    Repeater {
        model: root.rows
        delegate: KvRow {
            required property var modelData
            objectName: "infoRow_" + modelData.label
            width: root.width
            label: modelData.label
            value: modelData.value
        }
    }
}
