/*
 * Answers an agent's hello on a direct link: the offered key must match the saved one before the
 * nonce and that key are signed.
 */
#include "DirectAuth.h"

namespace ph::security {

std::string authenticationText(std::string_view nonce, std::string_view agentKey)
{
    std::string text;
    // The 2 counts the line feeds, so appending doesn't have to grow the buffer.
    text.reserve(kAuthContext.size() + nonce.size() + agentKey.size() + 2);
    text.append(kAuthContext).append(1, '\n').append(nonce).append(1, '\n').append(agentKey);
    return text;
}

HelloAnswer answerHello(const protocol::HelloMessage &hello, std::string_view savedAgentKey,
                        const DeviceIdentity &identity)
{
    HelloAnswer answer;
    if (hello.agentKey != savedAgentKey) {
        answer.keyMismatch = true;
        answer.error = kKeyMismatchText();
        return answer;
    }
    // The nonce is part of the signed text, so a signature made for one nonce doesn't verify for
    // another.
    std::string sig = identity.sign(authenticationText(hello.nonce, hello.agentKey));
    if (sig.empty()) {
        answer.error = QStringLiteral("This device could not sign its answer to the server.");
        return answer;
    }
    answer.auth = protocol::AuthRequest{identity.publicKey(), std::move(sig)};
    return answer;
}

} // namespace ph::security
