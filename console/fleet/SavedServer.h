#pragma once
// One paired server as this device keeps it. All six fields are required in the stored form.

#include <QString>

namespace ph::fleet {

inline const QString kDefaultGroup = QStringLiteral("Servers");

struct SavedServer {
    QString id;       // first 12 characters of agentKey; the server's key everywhere in the console
    QString name;     // display name; the user may rename it
    QString address;  // normalised direct ("ws://h:p", "wss://h:p") or relay ("relay+wss://h/<key>")
    QString agentKey; // the agent's Ed25519 public key text, compared as text
    QString group;    // "Servers" when the user gave none
    double addedAt = 0; // ms since the epoch; kept as the number it was stored as
    // Optional, for a `wss://` server with a self-signed certificate: the pin of the certificate's
    // public key that the agent vouched for when pairing. Empty: the system's trust decides.
    QString tlsPin = {};

    bool operator==(const SavedServer &) const = default;
};

// The id every record of a paired agent gets.
inline QString serverIdForKey(const QString &agentKey) { return agentKey.left(12); }

} // namespace ph::fleet
