import QtQuick
import QtQuick.Dialogs

// The system's folder picker, one folder at a time; it removes itself when answered.
FolderDialog {
    property var done

    onAccepted: {
        if (done) done(selectedFolder.toString())
        destroy()
    }
    onRejected: destroy()
}
