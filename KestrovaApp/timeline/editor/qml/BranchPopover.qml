import QtQuick
import Kestrova.Versions

// The branch menu of the timeline's branch chip: the same menu as the Versions tab's.
BranchMenu {
    objectName: "branchPopover"
    property var controller
    ctl: controller ? controller.versions : null
}
