import QtQuick
import Pulseharbor.Views

// Every shared control once, with edge-case inputs, for the QML smoke test.
Item {
    width: 800
    height: 900
    Column {
        spacing: 4
        RingChart { size: 72 }
        RingChart { size: 72; hasValues: true; cpu: 40; mem: 150; disk: -5; cpuAlpha: 0.2 }
        Sparkline { width: 300; values: [1, 2, null, 4, 5]; scaleTop: 10 }
        Sparkline { values: [] }
        StatusDot { status: "warn" }
        Badge { text: "3 need you"; tone: "warning" }
        Badge { text: "plain" }
        SeveritySquare { severity: "crit" }
        SegmentedControl { label: "Lens"; options: ["A", "B", "C"]; currentIndex: 1 }
        Section { title: "Section"; width: 300; EmptyText { text: "Nothing here" } }
        CodeBlock { width: 300; text: "line one\n    line two" }
        CopyCode { width: 300; text: "curl -fsSL https://example.invalid/install.sh | sudo sh" }
        GlassPanel { width: 200; height: 40 }
        Flow {
            width: 800
            Repeater {
                model: Glyphs.names
                delegate: Glyph { required property string modelData; name: modelData; size: 24 }
            }
        }
    }
    DialogSheet { label: "Sheet" }
}
