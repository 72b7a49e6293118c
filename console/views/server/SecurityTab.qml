import QtQuick
import QtQuick.Layouts
import Pulseharbor.Views

// The security tab: checks, certificates, domains; failed SSH logins, logins, sudo, updates.
Item {
    id: tab
    required property SecurityViewModel model
    required property ServerViewModel frame

    implicitHeight: column.implicitHeight + 16

    component Muted: Text {
        textFormat: Text.PlainText
        color: Theme.muted
        font.family: Theme.fontFamily
        font.pixelSize: Theme.textSize
        wrapMode: Text.Wrap
    }
    component Bold: Text {
        textFormat: Text.PlainText
        color: Theme.text
        font.family: Theme.fontFamily
        font.pixelSize: Theme.bodySize
        font.weight: Font.DemiBold
        wrapMode: Text.Wrap
    }
    // One row of a security list: optional icon, title, line, error and badge.
    component RowItem: RowLayout {
        id: item
        required property string icon
        required property string tone
        required property string title
        required property string line
        required property string error
        required property string badge
        required property string badgeTitle
        property bool monoTitle: false
        Layout.fillWidth: true
        spacing: 8
        Glyph {
            visible: item.icon !== ""
            Layout.alignment: Qt.AlignTop
            name: item.icon === "cross" ? "close" : item.icon === "warning" ? "warn" : item.icon
            size: 16
            color: Theme.tone(item.tone === "muted" ? "neutral" : item.tone)
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 1
            Bold { Layout.fillWidth: true; text: item.title; font.family: item.monoTitle ? Theme.monoFamily : Theme.fontFamily; wrapMode: item.monoTitle ? Text.WrapAnywhere : Text.Wrap }
            Muted { visible: item.line !== ""; Layout.fillWidth: true; text: item.line }
            Muted { visible: item.error !== ""; Layout.fillWidth: true; text: item.error; color: Theme.critical }
        }
        Badge { visible: item.badge !== ""; text: item.badge; tone: item.tone === "" ? "neutral" : item.tone }
    }

    ColumnLayout {
        id: column
        y: 16
        width: parent.width
        spacing: 12

        Muted { visible: tab.model.placeholder !== ""; Layout.fillWidth: true; text: tab.model.placeholder; font.pixelSize: Theme.bodySize }

        GridLayout {
            visible: tab.model.placeholder === ""
            Layout.fillWidth: true
            columns: tab.frame.compact ? 1 : 3
            columnSpacing: 12
            rowSpacing: 12

            ColumnLayout {
                Layout.columnSpan: tab.frame.compact ? 1 : 2
                Layout.fillWidth: true
                Layout.preferredWidth: 2
                Layout.alignment: Qt.AlignTop
                spacing: 12
                Section {
                    Layout.fillWidth: true
                    title: "Checks"
                    extras: Badge { text: tab.model.checksBadge; tone: tab.model.checksBadgeTone }
                    ColumnLayout { width: parent.width; spacing: 8; Repeater { model: tab.model.checks; delegate: RowItem {} } }
                }
                Section {
                    visible: tab.model.certsVisible
                    Layout.fillWidth: true
                    title: "Certificates"
                    extras: Row { spacing: 8; Muted { text: "checked every 6 h"; wrapMode: Text.NoWrap } Badge { text: tab.model.certsBadge; tone: tab.model.certsBadgeTone } }
                    ColumnLayout { width: parent.width; spacing: 8; Repeater { model: tab.model.certs; delegate: RowItem {} } }
                }
                Section {
                    visible: tab.model.domainsVisible
                    Layout.fillWidth: true
                    title: "Domains"
                    extras: Muted { text: "from the registries, daily"; wrapMode: Text.NoWrap }
                    ColumnLayout { width: parent.width; spacing: 8; Repeater { model: tab.model.domains; delegate: RowItem {} } }
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                spacing: 12
                Section {
                    Layout.fillWidth: true
                    title: "Failed SSH logins"
                    extras: Muted { text: tab.model.failedLastHour; wrapMode: Text.NoWrap }
                    ColumnLayout {
                        width: parent.width
                        spacing: 6
                        Item {
                            Layout.fillWidth: true
                            implicitHeight: 56
                            Accessible.name: "Failed logins per hour, last 24 hours"
                            Row {
                                anchors.fill: parent
                                spacing: 2
                                Repeater {
                                    model: tab.model.failedBars
                                    delegate: Item {
                                        required property var modelData
                                        width: (parent.width - 46) / 24
                                        height: 56
                                        Rectangle {
                                            visible: modelData.visible
                                            anchors.bottom: parent.bottom
                                            width: parent.width
                                            height: Math.max(2, 56 * modelData.fraction)
                                            radius: 2
                                            color: Theme.warning
                                        }
                                    }
                                }
                            }
                        }
                        RowLayout { Layout.fillWidth: true; Muted { text: "24 h ago"; font.pixelSize: Theme.smallSize } Item { Layout.fillWidth: true } Muted { text: "now"; font.pixelSize: Theme.smallSize } }
                        Muted { visible: tab.model.topSources.count > 0; text: "Top sources"; font.weight: Font.DemiBold }
                        Repeater {
                            model: tab.model.topSources
                            delegate: RowLayout {
                                required property string title
                                required property string line
                                Layout.fillWidth: true
                                Text { Layout.fillWidth: true; text: title; textFormat: Text.PlainText; color: Theme.text; font.family: Theme.monoFamily; font.pixelSize: Theme.textSize }
                                Muted { text: line; wrapMode: Text.NoWrap }
                            }
                        }
                    }
                }
                Section {
                    Layout.fillWidth: true
                    title: "Recent SSH logins"
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        Muted { visible: tab.model.sessionsEmpty !== ""; text: tab.model.sessionsEmpty }
                        Repeater { model: tab.model.sessions; delegate: RowItem {} }
                    }
                }
                Section {
                    visible: tab.model.sudoVisible
                    Layout.fillWidth: true
                    title: "Sudo commands"
                    ColumnLayout {
                        width: parent.width
                        spacing: 8
                        Muted { visible: tab.model.sudoEmpty !== ""; text: tab.model.sudoEmpty }
                        Repeater { model: tab.model.sudo; delegate: RowItem { monoTitle: true } }
                        SmallButton { visible: tab.model.sudoToggle !== ""; text: tab.model.sudoToggle; onClicked: tab.model.toggleSudo() }
                    }
                }
                Section {
                    visible: tab.model.updatesVisible
                    Layout.fillWidth: true
                    title: "Updates"
                    extras: Muted { text: tab.model.updatesChecked; wrapMode: Text.NoWrap }
                    ColumnLayout {
                        width: parent.width
                        spacing: 6
                        Text { Layout.fillWidth: true; text: tab.model.updatesSummary; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: Theme.text; font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize }
                        Text { visible: tab.model.updatesPackages !== ""; Layout.fillWidth: true; text: tab.model.updatesPackages; textFormat: Text.PlainText; wrapMode: Text.Wrap; color: Theme.text2; font.family: Theme.monoFamily; font.pixelSize: Theme.textSize }
                    }
                }
            }
        }
    }
}
