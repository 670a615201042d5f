import QtQuick

// The branch menu of the timeline's branch chip. Empty until branches can be
// switched from the timeline.
Item {
    objectName: "branchPopover"
    property var controller
    implicitWidth: 0
    implicitHeight: 0
}
