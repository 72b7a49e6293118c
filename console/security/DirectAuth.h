#pragma once
// Authentication on a direct link: the device answers the agent's `hello` with `auth`, a
// signature over the authentication text.

#include "DeviceIdentity.h"

#include "protocol/Requests.h"
#include "protocol/SessionMessages.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace ph::security {

inline constexpr std::string_view kAuthContext = "pulseharbor-auth-v1";

inline const QString kKeyMismatchText()
{
    return QStringLiteral("The server presented a different key than when it was paired.");
}

// "pulseharbor-auth-v1", the nonce and the agent key, joined by line feeds, none at the end.
std::string authenticationText(std::string_view nonce, std::string_view agentKey);

struct HelloAnswer {
    std::optional<protocol::AuthRequest> auth; // the answer to send when set
    bool keyMismatch = false;                  // the agent's key is not the saved one
    QString error;                             // why there is no answer
};

// Compares the hello's key with the saved one as text before anything is signed; a different key
// gets no answer at all (the caller stops with state key-mismatch and closes the link).
HelloAnswer answerHello(const protocol::HelloMessage &hello, std::string_view savedAgentKey,
                        const DeviceIdentity &identity);

} // namespace ph::security
