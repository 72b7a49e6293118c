// Feeds arbitrary bytes through the receiving path. Whatever decodes must encode back to text
// that decodes to the same message: a round trip that changes a message means the schema and
// the encoder disagree.

#include "protocol/MessageDecoder.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ph::protocol::MessageDecoder decoder;
    static ph::protocol::MessageDecoder second;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto first = decoder.decode(text);
    // The same bytes parsed in place, in a buffer that ends exactly where the padding does, so
    // the address sanitizer sees any read past it; both paths must agree.
    {
        static ph::protocol::MessageDecoder inPlace;
        const auto padded = std::make_unique<char[]>(size + simdjson::SIMDJSON_PADDING);
        if (size)
            std::memcpy(padded.get(), data, size);
        const auto viaPadded =
            inPlace.decodeInPlace(simdjson::padded_string_view(padded.get(), size, size + simdjson::SIMDJSON_PADDING));
        if (viaPadded.drop != first.drop || (first && ph::protocol::encodeAgentMessage(viaPadded.message) !=
                                                          ph::protocol::encodeAgentMessage(first.message)))
            std::abort();
    }
    if (!first)
        return 0;
    const std::string encoded = ph::protocol::encodeAgentMessage(first.message);
    const auto again = second.decode(encoded);
    if (!again || ph::protocol::encodeAgentMessage(again.message) != encoded)
        std::abort();
    return 0;
}
