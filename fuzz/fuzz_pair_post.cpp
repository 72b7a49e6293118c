// The direct port's pairing POST as the agent reads it: a request head under its cap, then the
// body by Content-Length or chunked (fed in pieces the input chooses), then the pairing request.
// A body may never grow past its cap, and a head never claims more bytes than it was given.

#include "agent/core/HttpIntake.h"
#include "security/AgentSide.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    constexpr qsizetype kHead = 8 * 1024;
    constexpr qsizetype kBody = 16 * 1024;
    const QByteArrayView all(reinterpret_cast<const char *>(data), qsizetype(size));
    ph::agent::HttpHead head;
    if (ph::agent::parseHttpHead(all, kHead, &head) != ph::agent::HeadStatus::Complete)
        return 0;
    if (head.size > all.size() || head.size > kHead)
        std::abort();
    QByteArrayView rest = all.sliced(head.size);
    QByteArray body;
    if (head.chunked) {
        ph::agent::ChunkedBody chunked(kBody);
        // The first byte of the rest chooses the piece size, so splits land everywhere.
        const qsizetype piece = rest.isEmpty() ? 1 : qsizetype(uint8_t(rest[0]) % 64 + 1);
        auto status = ph::agent::ChunkedBody::Status::NeedMore;
        for (qsizetype i = 0; i < rest.size() && status == ph::agent::ChunkedBody::Status::NeedMore; i += piece) {
            qsizetype used = 0;
            const QByteArrayView chunk = rest.sliced(i, std::min(piece, rest.size() - i));
            status = chunked.feed(chunk, &used);
            if (used < 0 || used > chunk.size())
                std::abort();
        }
        if (chunked.body().size() > kBody)
            std::abort();
        if (status != ph::agent::ChunkedBody::Status::Complete)
            return 0;
        body = chunked.body();
    } else {
        if (!head.contentLength || *head.contentLength > kBody)
            return 0;
        body = rest.first(std::min<qsizetype>(rest.size(), qsizetype(*head.contentLength))).toByteArray();
    }
    (void)ph::security::readPairRequest(std::string_view(body.constData(), size_t(body.size())));
    return 0;
}
