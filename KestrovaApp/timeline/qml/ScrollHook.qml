import QtQuick

// Hands its scroller to the owner once (`found`), then reports the scroller's
// origin at once and on every later move (`scroll`). No vertical offset exists.
QtObject {
    id: hook
    property Item scroller: null
    signal found(var view)
    signal scroll(real x)

    property bool attached: false
    property var watching: Connections {
        target: hook.attached ? hook.scroller : null
        function onOriginXChanged() { hook.scroll(hook.scroller.originX) }
    }

    function attach() {
        if (attached || scroller === null) return  // a later change of `scroller` retries
        attached = true
        found(scroller)
        scroll(scroller.originX)
    }

    onScrollerChanged: Qt.callLater(attach)
    Component.onCompleted: Qt.callLater(attach)
}
