import QtQuick
import Pulseharbor.Views

// A row of options on the well track; a white highlight slides to the chosen one. The slide is
// not animated on first display, only on later changes. Read as a radio group named `label`.
Rectangle {
    id: control

    property string label
    property var options: []
    property int currentIndex: 0
    signal activated(int index)

    // The highlight may slide only once it has been drawn in place.
    property bool settled: false
    Component.onCompleted: Qt.callLater(function() { control.settled = true })

    implicitWidth: buttons.implicitWidth + 6
    implicitHeight: 32
    radius: Theme.buttonRadius
    color: Theme.well
    Accessible.role: Accessible.Grouping
    Accessible.name: label

    readonly property Item currentItem: repeater.count > currentIndex && currentIndex >= 0
                                        ? repeater.itemAt(currentIndex) : null

    Rectangle {
        id: highlight
        visible: control.currentItem !== null
        x: control.currentItem ? buttons.x + control.currentItem.x : 0
        y: 3
        width: control.currentItem ? control.currentItem.width : 0
        height: control.height - 6
        radius: Theme.buttonRadius - 2
        color: Theme.highlight
        Behavior on x { enabled: control.settled && !Theme.reducedMotion; NumberAnimation { duration: Theme.base; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
        Behavior on width { enabled: control.settled && !Theme.reducedMotion; NumberAnimation { duration: Theme.base; easing.type: Easing.BezierSpline; easing.bezierCurve: Theme.easeOut } }
    }

    Row {
        id: buttons
        x: 3
        y: 3
        height: control.height - 6
        Repeater {
            id: repeater
            model: control.options
            delegate: Item {
                id: option
                required property int index
                required property string modelData
                readonly property bool chosen: index === control.currentIndex
                width: optionText.implicitWidth + 24
                height: buttons.height
                Accessible.role: Accessible.RadioButton
                Accessible.name: modelData
                Accessible.checked: chosen
                activeFocusOnTab: chosen
                Keys.onLeftPressed: control.activated(Math.max(0, control.currentIndex - 1))
                Keys.onRightPressed: control.activated(Math.min(control.options.length - 1, control.currentIndex + 1))

                Text {
                    id: optionText
                    textFormat: Text.PlainText
                    anchors.centerIn: parent
                    text: option.modelData
                    color: option.chosen ? Theme.text : (hoverArea.containsMouse ? Theme.text2 : Theme.muted)
                    font.family: Theme.fontFamily
                    font.pixelSize: Theme.textSize
                    font.weight: Font.Medium
                }
                MouseArea {
                    id: hoverArea
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: control.activated(option.index)
                }
            }
        }
    }
}
