import QtQuick
import Qt5Compat.GraphicalEffects
import Pulseharbor.Views

// A floating panel: the glass colour over a blur of what lies behind it (`backdrop`), a 1-pixel
// border, radius 16, a faint highlight along the top edge and a soft shadow. Without a GPU
// renderer the blur and shadow are left out and the glass colour stands alone.
Item {
    id: panel

    // The item drawn behind the panel, to be blurred; the panel and backdrop must not overlap in
    // the item tree (a panel is never part of its own backdrop).
    property Item backdrop: null
    property real radius: Theme.panelRadius
    property color tint: Theme.glass
    default property alias content: inner.data

    readonly property bool blurred: Theme.effects && backdrop !== null && width > 0 && height > 0

    Loader {
        id: shadow
        anchors.fill: parent
        active: Theme.effects
        z: -2
        sourceComponent: RectangularGlow {
            glowRadius: 18
            spread: 0
            color: Qt.rgba(0, 0, 0, 0.45)
            cornerRadius: panel.radius + glowRadius
        }
    }

    Loader {
        anchors.fill: parent
        active: panel.blurred
        z: -1
        sourceComponent: Item {
            ShaderEffectSource {
                id: behind
                anchors.fill: parent
                visible: false
                sourceItem: panel.backdrop
                live: true
                recursive: false
                textureSize: Qt.size(Math.max(1, Math.ceil(panel.width / 2)), Math.max(1, Math.ceil(panel.height / 2)))
                sourceRect: {
                    // Re-evaluated when the panel moves or resizes.
                    void(panel.x); void(panel.y); void(panel.width); void(panel.height)
                    const p = panel.backdrop.mapFromItem(panel, 0, 0)
                    return Qt.rect(p.x, p.y, panel.width, panel.height)
                }
            }
            FastBlur {
                id: blur
                anchors.fill: parent
                source: behind
                radius: 24
                visible: false
            }
            Rectangle {
                id: mask
                anchors.fill: parent
                radius: panel.radius
                visible: false
            }
            OpacityMask {
                anchors.fill: parent
                source: blur
                maskSource: mask
            }
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: panel.radius
        color: panel.tint
        border.width: 1
        border.color: Theme.line
    }
    // The top edge catches the light.
    Rectangle {
        x: panel.radius
        width: panel.width - 2 * panel.radius
        height: 1
        color: Qt.rgba(1, 1, 1, 0.05)
    }
    Item {
        id: inner
        anchors.fill: parent
    }
}
