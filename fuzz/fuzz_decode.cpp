// Feeds arbitrary bytes through the receiving path. Whatever decodes must encode back to text
// that decodes to the same message: a round trip that changes a message means the schema and
// the encoder disagree.

#include "protocol/AgentMessage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ph::protocol::MessageDecoder decoder;
    static ph::protocol::MessageDecoder second;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto first = decoder.decode(text);
    if (!first)
        return 0;
    const std::string encoded = ph::protocol::encodeAgentMessage(first.message);
    const auto again = second.decode(encoded);
    if (!again || ph::protocol::encodeAgentMessage(again.message) != encoded)
        std::abort();
    return 0;
}
