import QtQuick
import Kestrova.UiKit

// A panel background standing in for a blurred material. The material and blending
// mode are kept for the callers that name them; the look is one flat, opaque panel
// fill on every system: with no blur behind it, anything see-through would show the
// text under a dialog or the settings sharp and unreadable.
Rectangle {
    property var material
    property var blending

    color: Ink.bgPanel
}
