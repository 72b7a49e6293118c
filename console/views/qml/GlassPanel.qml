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
    // A blurred texture shared by several panels (StageBlur.texture) and the item it covers;
    // when set it is used instead of blurring `backdrop` for this panel alone.
    property var blurTexture: null
    property Item blurArea: null
    property real radius: Theme.panelRadius
    property color tint: Theme.glass
    default property alias content: inner.data

    readonly property bool shared: Theme.effects && blurTexture !== null && blurArea !== null
    readonly property bool blurred: Theme.effects && !shared && backdrop !== null && width > 0 && height > 0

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

    Loader {
        anchors.fill: parent
        active: panel.shared
        z: -1
        sourceComponent: ShaderEffect {
            property var source: panel.blurTexture
            property rect area: {
                void(panel.x); void(panel.y); void(panel.width); void(panel.height)
                const p = panel.blurArea.mapFromItem(panel, 0, 0)
                const w = Math.max(1, panel.blurArea.width)
                const h = Math.max(1, panel.blurArea.height)
                return Qt.rect(p.x / w, p.y / h, panel.width / w, panel.height / h)
            }
            property size size: Qt.size(panel.width, panel.height)
            property real radius: panel.radius
            property vector4d tint: Qt.vector4d(panel.tint.r, panel.tint.g, panel.tint.b, panel.tint.a)
            fragmentShader: "qrc:/qt/qml/Pulseharbor/Views/shaders/glass.frag.qsb"
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: panel.radius
        color: panel.shared ? "transparent" : panel.tint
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
