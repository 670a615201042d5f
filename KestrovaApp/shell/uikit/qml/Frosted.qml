import QtQuick
import Kestrova.UiKit

// A translucent panel background. The material and blending mode are kept for the
// callers that name them; the look is one flat panel fill on every system.
Rectangle {
    property var material
    property var blending

    color: Ink.bgPanel
    opacity: 0.92
}
