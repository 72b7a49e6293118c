// What a console sends an agent after `auth`: arbitrary text through the agent's request decoder
// and the viewer's allow-list. Nothing may crash, and a request that decodes must carry the type
// it was decoded under.

#include "agent/core/ConsoleRequest.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static ph::protocol::MessageDecoder decoder;
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const ph::agent::IncomingRequest in = ph::agent::decodeConsoleRequest(decoder, text);
    if (in.status == ph::agent::IncomingRequest::Status::Ok) {
        if (std::holds_alternative<std::monostate>(in.request))
            std::abort();
        (void)ph::agent::isViewerRequest(in.request);
    }
    if (in.id && (in.id->empty() || in.id->size() > 64 * 4))
        std::abort();
    return 0;
}
