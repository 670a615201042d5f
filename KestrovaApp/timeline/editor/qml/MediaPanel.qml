import QtQuick
import Kestrova.UiKit

// The media bin of the left panel. Until it is built it says what will be here.
PanelEmpty {
    objectName: "mediaPanel"
    property var controller
    width: parent ? parent.width : implicitWidth
    icon: "film.stack"
    title: "Media"
    message: "Imported video, audio and images appear here."
}
