import QtQuick
import Kestrova.UiKit

// The drop-down of a settings row: the kit's menu with the caller's label and
// items ([{ title, action }]).
PrefMenu {
}
