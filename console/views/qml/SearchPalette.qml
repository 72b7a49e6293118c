import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The search palette: a query field over one list of servers, tabs, insights, lenses and actions.
ColumnLayout {
    id: search

    required property PaletteModel model
    readonly property var texts: model.texts

    spacing: 10

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Glyph {
            name: "search"
            size: 18
            color: Theme.muted
        }
        FieldInput {
            id: query
            objectName: "paletteQuery"
            Layout.fillWidth: true
            focus: true
            placeholderText: search.texts.hint
            text: search.model.query
            background: Item {}
            font.pixelSize: Theme.leadSize
            onTextEdited: search.model.query = text
            onSubmitted: search.model.runActive()
            Keys.onDownPressed: function(event) { search.model.down(); event.accepted = true }
            Keys.onUpPressed: function(event) { search.model.up(); event.accepted = true }
            Component.onCompleted: forceActiveFocus()
        }
        Badge { text: search.texts.esc }
    }
    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Theme.line
    }
    EmptyText {
        Layout.fillWidth: true
        visible: search.model.count === 0
        text: search.texts.none
    }
    RowsView {
        id: list
        Layout.fillWidth: true
        Layout.preferredHeight: heightUpTo(380)
        visible: search.model.count > 0
        clip: true
        rows: search.model.entries
        currentIndex: search.model.active
        highlightMoveDuration: 0
        boundsBehavior: Flickable.StopAtBounds
        onCurrentIndexChanged: positionViewAtIndex(currentIndex, ListView.Contain)
        delegate: Column {
            id: entry
            required property int index
            required property string heading
            required property string label
            required property string hint
            width: ListView.view.width
            SectionLabel {
                visible: entry.heading !== ""
                leftPadding: 10
                topPadding: 8
                bottomPadding: 4
                text: entry.heading
            }
            Rectangle {
                width: parent.width
                height: 34
                radius: Theme.buttonRadius
                color: search.model.active === entry.index ? Theme.alpha(Theme.selection, 0.22) : "transparent"
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    Text {
                        Layout.fillWidth: true
                        text: entry.label
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.text
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.bodySize
                    }
                    Text {
                        Layout.maximumWidth: parent.width * 0.4
                        text: entry.hint
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: Theme.muted
                        font.family: Theme.fontFamily
                        font.pixelSize: Theme.textSize
                    }
                }
                MouseArea {
                    anchors.fill: parent
                    hoverEnabled: true
                    onEntered: search.model.active = entry.index
                    onClicked: search.model.runAt(entry.index)
                }
            }
        }
    }
}
