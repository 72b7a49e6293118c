import QtQuick
import Pulseharbor.Views

// An 8-pixel dot in the colour of a status: ok, warn, crit, pending.
Rectangle {
    property string status: "pending"

    width: 8
    height: 8
    radius: 4
    color: Theme.severity(status)
}
