#pragma once
// The console's two settings: the address of the agent's install script and the relay endpoint new
// agents are told to use. Both only shape the install command the add-server dialog suggests;
// the console itself never connects to either. Each lives in the profile as a one-line text file
// and falls back to its default when absent or unusable (the value goes into a shell command, so
// only a plain https or wss address without spaces or quotes is taken).

#include <QString>

namespace ph::fleet {
class DeviceStore;
}

namespace ph::views {

struct ConsoleSettings {
    QString installScriptUrl = defaultInstallScriptUrl();
    QString relayEndpoint = defaultRelayEndpoint();

    static QString defaultInstallScriptUrl() { return QStringLiteral("https://get.pulseharbor.com/agent.sh"); }
    static QString defaultRelayEndpoint() { return QStringLiteral("wss://relay.pulseharbor.com"); }
    static QString installScriptKey() { return QStringLiteral("pulseharbor.install-script.v1"); }
    static QString relayEndpointKey() { return QStringLiteral("pulseharbor.relay-endpoint.v1"); }

    // Reads both from the store; a missing, unreadable or unusable value gives the default.
    static ConsoleSettings read(const fleet::DeviceStore &store);
    // True for an address of `scheme` ("https" or "wss") with a host and nothing a shell would
    // split or interpret.
    static bool isUsable(const QString &value, const QString &scheme);
};

} // namespace ph::views
