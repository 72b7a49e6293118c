import QtQuick
import Qt5Compat.GraphicalEffects
import Pulseharbor.Views

// One blurred copy of the stage, at a third of its resolution, shared by every glass panel
// floating over it: the stage is drawn once more per frame, not once per panel.
Item {
    id: blur

    // The stage to blur.
    property Item source: null
    // The blurred stage as a texture, for GlassPanel.blurTexture; null without GPU effects.
    readonly property var texture: loader.item ? loader.item.texture : null

    Loader {
        id: loader
        anchors.fill: parent
        active: Theme.effects && blur.source !== null
        sourceComponent: Item {
            readonly property alias texture: blurredTexture
            readonly property size small: Qt.size(Math.max(1, Math.ceil(blur.width / 3)),
                                                  Math.max(1, Math.ceil(blur.height / 3)))
            ShaderEffectSource {
                id: stageTexture
                anchors.fill: parent
                visible: false
                sourceItem: blur.source
                textureSize: parent.small
                live: true
            }
            FastBlur {
                id: blurred
                anchors.fill: parent
                visible: false
                source: stageTexture
                radius: 12
            }
            ShaderEffectSource {
                id: blurredTexture
                anchors.fill: parent
                visible: false
                sourceItem: blurred
                textureSize: parent.small
                live: true
            }
        }
    }
}
