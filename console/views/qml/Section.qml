import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// A panel with a 1-pixel border, radius 16 and 16 pixels of padding, with an optional header
// row: a 13-pixel semibold title and, on the right, extra controls.
Rectangle {
    id: section

    property string title
    default property alias content: body.data
    property alias extras: extraRow.data

    implicitWidth: Math.max(body.implicitWidth, header.implicitWidth) + 32
    implicitHeight: column.implicitHeight + 32
    radius: Theme.panelRadius
    color: Theme.panel
    border.width: 1
    border.color: Theme.line

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            id: header
            visible: section.title !== "" || extraRow.children.length > 0
            Layout.fillWidth: true
            Text {
                textFormat: Text.PlainText
                text: section.title
                color: Theme.text
                font.family: Theme.fontFamily
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Row { id: extraRow; spacing: 6 }
        }
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitHeight: childrenRect.height
            implicitWidth: childrenRect.width
        }
    }
}
