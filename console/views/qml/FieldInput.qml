import QtQuick
import QtQuick.Templates as T
import Pulseharbor.Views

// A one-line text field on the well: no autocompletion, no spell checking, a muted hint.
T.TextField {
    id: field

    property bool mono: false
    signal submitted()

    implicitHeight: 36
    implicitWidth: 200
    leftPadding: 12
    rightPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    color: Theme.text
    selectionColor: Theme.selection
    selectedTextColor: "white"
    placeholderTextColor: Theme.faint
    font.family: mono ? Theme.monoFamily : Theme.fontFamily
    font.pixelSize: mono ? Theme.codeSize + 1 : Theme.bodySize
    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhSensitiveData
    selectByMouse: true
    Accessible.name: placeholderText

    background: Rectangle {
        radius: Theme.buttonRadius
        color: Theme.well
        border.width: 1
        border.color: field.activeFocus ? Theme.selection : Theme.line
    }

    Keys.onReturnPressed: field.submitted()
    Keys.onEnterPressed: field.submitted()

    // The hint, drawn by hand: the templates leave it to the style.
    Text {
        anchors.fill: parent
        anchors.leftMargin: field.leftPadding
        anchors.rightMargin: field.rightPadding
        verticalAlignment: Text.AlignVCenter
        visible: field.text === "" && !field.preeditText
        text: field.placeholderText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        color: field.placeholderTextColor
        font: field.font
    }
}
