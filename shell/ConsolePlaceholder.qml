import QtQuick

// Stands in for the console until the views module is linked in.
Window {
    visible: false
    color: "#0b0b0d"
    title: "Pulseharbor"
}
