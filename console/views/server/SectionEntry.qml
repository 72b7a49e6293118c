import QtQuick
import Pulseharbor.Views

// One entry of the section list: glyph, label and a small badge; in the narrow bar a glyph over
// a short label. Reads the row's roles of the frame's section model.
Item {
    id: entry

    required property string tabKey
    required property string label
    required property string glyph
    required property bool divider
    required property string badge
    required property string badgeTone
    property bool current: false
    property bool compact: false
    signal clicked()

    implicitHeight: compact ? 54 : (divider ? 45 : 34)
    implicitWidth: compact ? Math.max(56, compactLabel.implicitWidth + 12) : 180
    width: implicitWidth
    height: implicitHeight
    Accessible.role: Accessible.PageTab
    Accessible.name: label
    Accessible.selected: current

    Rectangle {
        visible: entry.divider && !entry.compact
        x: 8
        y: 5
        width: entry.width - 16
        height: 1
        color: Theme.line
    }

    Rectangle {
        visible: entry.compact && entry.current
        anchors.fill: parent
        anchors.margins: 4
        radius: Theme.buttonRadius
        color: Theme.highlight
    }

    Item {
        visible: !entry.compact
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 34
        Glyph {
            x: 10
            anchors.verticalCenter: parent.verticalCenter
            name: entry.glyph
            size: 16
            color: entry.current ? Theme.text : Theme.muted
        }
        Text {
            x: 36
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - x - badgeText.width - 16
            text: entry.label
            color: entry.current ? Theme.text : Theme.text2
            font.family: Theme.fontFamily
            font.pixelSize: Theme.bodySize
            font.weight: entry.current ? Font.DemiBold : Font.Normal
            elide: Text.ElideRight
        }
        Text {
            id: badgeText
            anchors.right: parent.right
            anchors.rightMargin: 10
            anchors.verticalCenter: parent.verticalCenter
            text: entry.badge
            color: entry.badgeTone === "critical" ? Theme.critical
                 : entry.badgeTone === "warning" ? Theme.warning : Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.smallSize
            font.weight: Font.DemiBold
        }
    }

    Column {
        visible: entry.compact
        anchors.centerIn: parent
        spacing: 3
        Glyph {
            anchors.horizontalCenter: parent.horizontalCenter
            name: entry.glyph
            size: 16
            color: entry.current ? Theme.text : Theme.muted
        }
        Text {
            id: compactLabel
            anchors.horizontalCenter: parent.horizontalCenter
            text: entry.label
            color: entry.current ? Theme.text : Theme.muted
            font.family: Theme.fontFamily
            font.pixelSize: Theme.tinySize
        }
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: entry.clicked()
    }
}
