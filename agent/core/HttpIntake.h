#pragma once
// The agent's reading of one HTTP request on its direct port, kept small and bounded: the request
// head is parsed from at most a fixed number of bytes, a body is refused by its Content-Length
// before any of it is read, and a chunked body is decoded as it arrives and refused once it
// passes its cap. Pure functions over bytes, so the fuzzer and the tests reach them without a
// socket.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace ph::agent {

struct HttpHead {
    QByteArray method;
    QByteArray path;                                  // without the query
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed
    qsizetype size = 0;                               // bytes of the head, the blank line included
    std::optional<qint64> contentLength;
    bool chunked = false;
    bool webSocketUpgrade = false;

    QByteArray value(QByteArrayView lowerName) const;
};

enum class HeadStatus {
    NeedMore, // no blank line yet, and still under the cap
    Complete,
    Malformed,
    TooLarge, // no blank line within the cap
};

// Reads the head at the start of `data` (at most `maxBytes` of it).
HeadStatus parseHttpHead(QByteArrayView data, qsizetype maxBytes, HttpHead *out);

// A chunked body decoded incrementally with a cap on its decoded size and on every line.
class ChunkedBody {
public:
    enum class Status { NeedMore, Complete, Malformed, TooLarge };
    explicit ChunkedBody(qsizetype maxBytes) : m_max(maxBytes) {}
    // Consumes what it can of `data`; `*used` is how many bytes it took.
    Status feed(QByteArrayView data, qsizetype *used);
    const QByteArray &body() const { return m_body; }

private:
    enum class Step { Size, Data, DataEnd, Trailer, Done };
    qsizetype m_max;
    Step m_step = Step::Size;
    QByteArray m_line;
    qint64 m_left = 0;
    QByteArray m_body;
};

} // namespace ph::agent
