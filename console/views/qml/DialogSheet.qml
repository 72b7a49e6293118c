import QtQuick
import Pulseharbor.Views

// A dialog: a glass sheet 620 pixels wide (92 % of the window when that is less), 14 % of the
// window height from the top, over a black backdrop at 45 %. A press on the backdrop asks to
// close. It enters in 420 ms on the spring curve, from 8 pixels lower, 98 % scale, transparent.
Item {
    id: dialog

    property string label          // for assistive technology
    property Item backdropSource: null
    default property alias content: body.data
    signal closeRequested()

    anchors.fill: parent

    Rectangle {
        anchors.fill: parent
        color: Theme.backdrop
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
            onPressed: dialog.closeRequested()
            onWheel: function(wheel) { wheel.accepted = true }
        }
    }

    GlassPanel {
        id: sheet
        backdrop: dialog.backdropSource
        radius: Theme.sheetRadius
        width: Math.min(620, dialog.width * 0.92)
        height: Math.min(body.childrenRect.height + 40, dialog.height * 0.8)
        x: (dialog.width - width) / 2
        y: dialog.height * 0.14
        Accessible.role: Accessible.Dialog
        Accessible.name: dialog.label

        // Presses inside the sheet never reach the backdrop.
        MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons }

        Item {
            id: body
            anchors.fill: parent
            anchors.margins: 20
        }

        opacity: 0
        scale: 0.98
        transform: Translate { id: lift; y: 8 }
        Component.onCompleted: enter.start()
        ParallelAnimation {
            id: enter
            NumberAnimation { target: sheet; property: "opacity"; to: 1; duration: Theme.slow; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.spring }
            NumberAnimation { target: sheet; property: "scale"; to: 1; duration: Theme.slow; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.spring }
            NumberAnimation { target: lift; property: "y"; to: 0; duration: Theme.slow; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.spring }
        }
    }
}
