#pragma once
// This device's lasting Ed25519 identity as the rest of the console sees it: the public key text,
// the display name and two signing operations. The private key lives inside and never comes out.

#include "Crypto.h"

#include <QString>

#include <string>
#include <string_view>

namespace ph::security {

class DeviceIdentity {
public:
    DeviceIdentity(SigningKey key, QString name);

    // 43 characters of unpadded base64url.
    const std::string &publicKey() const { return m_publicKey; }
    // Fixed when the key pair was made; sent as `deviceName` when pairing.
    const QString &name() const { return m_name; }
    std::string nameUtf8() const { return m_name.toStdString(); }

    // Signs the UTF-8 bytes of `text`; 86 characters of unpadded base64url (empty if signing fails).
    std::string sign(std::string_view text) const;
    std::string signBytes(QByteArrayView bytes) const;

private:
    SigningKey m_key;
    std::string m_publicKey;
    QString m_name;
};

// The display name the console gives a new identity when it runs inside the desktop shell:
// "Pulseharbor on Mac" on macOS, "Pulseharbor on Linux" elsewhere.
QString shellDeviceName();

} // namespace ph::security
