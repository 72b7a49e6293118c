/*
 * Computes the proofs by which device and agent show each other that they know the same pairing
 * code. Both public proof functions go through proof(), which normalises the code and uses it as
 * the HMAC key, so differences in case or separators don't change the result.
 */
#include "PairingProofs.h"

#include "Crypto.h"

#include "protocol/Base64Url.h"

#include <QList>
#include <QString>

namespace ph::security {

namespace {

bool isSeparator(char32_t c)
{
    return c == u'-' || c == u'_' || QChar::isSpace(c);
}

std::string proof(std::string_view code, std::string_view role, std::string_view deviceKey,
                  std::string_view last)
{
    const std::string key = normalizePairingCode(code);
    std::string text;
    // The role line keeps the two directions apart: a device proof can't serve as an agent proof.
    // Both sides must build these newline-separated parts in the same order.
    text.append(kPairContext).append(1, '\n').append(role).append(1, '\n');
    text.append(deviceKey).append(1, '\n').append(last);
    const QByteArray mac = hmacSha256(QByteArrayView(key.data(), qsizetype(key.size())),
                                      QByteArrayView(text.data(), qsizetype(text.size())));
    return protocol::toBase64Url(mac);
}

} // namespace

std::string normalizePairingCode(std::string_view code)
{
    // Letter case and white space follow Unicode, so work on the decoded text.
    const QString lower = QString::fromUtf8(code.data(), qsizetype(code.size())).toLower();
    QString out;
    bool pendingDash = false;
    for (char32_t c : lower.toUcs4()) {
        if (isSeparator(c)) {
            // A dash is only noted here and written before the next word, so leading and trailing
            // separators vanish: " Red__Fox- " becomes "red-fox".
            pendingDash = !out.isEmpty();
            continue;
        }
        if (pendingDash)
            out.append(u'-');
        pendingDash = false;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out.toStdString();
}

int pairingCodeWordCount(std::string_view code)
{
    const std::string normal = normalizePairingCode(code);
    if (normal.empty())
        return 0;
    // Normalised words have exactly one dash between them, so "red-fox-owl" counts 1 + 2 = 3.
    int n = 1;
    for (char c : normal)
        n += c == '-';
    return n;
}

std::string deviceProof(std::string_view code, std::string_view deviceKey, std::string_view deviceName)
{
    return proof(code, "device", deviceKey, deviceName);
}

std::string agentProof(std::string_view code, std::string_view deviceKey, std::string_view agentKey)
{
    return proof(code, "agent", deviceKey, agentKey);
}

} // namespace ph::security
