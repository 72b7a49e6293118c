#pragma once
// How an agent talks to the relay (the device side is plain: binary frames in, binary frames out).
// One WebSocket per agent at /api/relay/agent/{agent id} carries all its device sessions:
//   relay → agent text   {"t":"challenge","nonce":N}        prove the key: sign the register text
//   agent → relay text   {"t":"register","sig":S}
//   relay → agent text   {"t":"registered"}
//   relay → agent text   {"t":"open","sid":K}               a device connected
//   relay → agent text   {"t":"closed","sid":K}             it went away
//   agent → relay text   {"t":"close","sid":K,"code":C,"reason":R}
//   either way, binary   4-byte big-endian sid, then the device frame exactly as it travels
// The relay adds and strips the sid; device frames pass through unread and unchanged.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace ph::agent::relaywire {

inline constexpr const char *kAgentPathPrefix = "/api/relay/agent/";
inline constexpr const char *kDevicePathPrefix = "/api/relay/device/";
inline constexpr int kNotConnected = 4404;
inline constexpr int kReplaced = 4409;

// The text the agent signs to register: context, nonce and its own key, joined by line feeds.
inline QByteArray registerText(const QString &nonce, const QString &agentId)
{
    return QByteArrayLiteral("pulseharbor-relay-register-v1\n") + nonce.toLatin1() + '\n' + agentId.toLatin1();
}

inline QByteArray frame(uint32_t sid, QByteArrayView payload)
{
    QByteArray out;
    out.reserve(4 + payload.size());
    out.append(char(sid >> 24)).append(char(sid >> 16)).append(char(sid >> 8)).append(char(sid));
    out.append(payload);
    return out;
}

inline std::optional<uint32_t> sidOf(const QByteArray &framed)
{
    if (framed.size() < 4)
        return std::nullopt;
    const auto *b = reinterpret_cast<const unsigned char *>(framed.constData());
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

} // namespace ph::agent::relaywire
