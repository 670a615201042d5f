import QtQuick

// The chip that offers an update. Nothing is ever offered yet, so it draws nothing.
Item {
    property var update
    property var installer

    implicitWidth: 0
    implicitHeight: 0
    visible: false
}
