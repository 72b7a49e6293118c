/*
 * Signs with the device's private key and returns signatures as base64url text; sign() passes its
 * text as raw bytes to signBytes().
 */
#include "DeviceIdentity.h"

#include "protocol/Base64Url.h"

namespace ph::security {

// m_publicKey is computed from m_key, so m_key must stay declared before it in the class: members
// initialise in declaration order.
DeviceIdentity::DeviceIdentity(SigningKey key, QString name)
    : m_key(std::move(key)), m_publicKey(m_key.publicKeyText()), m_name(std::move(name))
{
}

std::string DeviceIdentity::sign(std::string_view text) const
{
    return signBytes(QByteArrayView(text.data(), qsizetype(text.size())));
}

std::string DeviceIdentity::signBytes(QByteArrayView bytes) const
{
    const QByteArray sig = m_key.sign(bytes);
    if (sig.size() != kSignatureBytes)
        return {};
    return protocol::toBase64Url(sig);
}

QString shellDeviceName()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("Pulseharbor on Mac");
#else
    return QStringLiteral("Pulseharbor on Linux");
#endif
}

} // namespace ph::security
