/*
 * Parses an HTTP/1.x request head and decodes a chunked body from bytes that may arrive in pieces.
 * The head is parsed afresh from the start of the buffer until its blank line is there, while the
 * chunk decoder keeps its state between calls and needs each byte only once. Both report a status
 * instead of throwing, and both hold input to fixed limits.
 */
#include "HttpIntake.h"

namespace ph::agent {

namespace {

constexpr qsizetype kMaxLine = 128; // a chunk-size or trailer line

// Empty input, bytes up to 32, bytes from 127 up and the colon all fail. A header name followed by
// a space before its colon is therefore refused.
bool isToken(QByteArrayView s)
{
    if (s.isEmpty())
        return false;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 32 || u >= 127 || c == ':')
            return false;
    }
    return true;
}

bool hasControl(QByteArrayView s)
{
    for (char c : s) {
        // Plain char may be signed; without the cast, bytes above 127 would be negative and count
        // as control characters.
        const auto u = static_cast<unsigned char>(c);
        if ((u < 32 && c != '\t') || u == 127)
            return true;
    }
    return false;
}

// Matches whole list entries without regard to case, so "keep-alive, Upgrade" contains "upgrade".
bool containsToken(const QByteArray &list, QByteArrayView token)
{
    const QList<QByteArray> parts = list.split(',');
    for (const QByteArray &part : parts)
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

// Names are compared exactly, so the argument must be lower case. The first match wins, and a
// missing header looks the same as an empty one.
QByteArray HttpHead::value(QByteArrayView lowerName) const
{
    for (const auto &[name, v] : headers)
        if (name == lowerName)
            return v;
    return {};
}

// `*out` is written only when the result is Complete. The head owns copies of its bytes, so the
// caller may change its buffer afterwards.
HeadStatus parseHttpHead(QByteArrayView data, qsizetype maxBytes, HttpHead *out)
{
    const QByteArrayView window = data.first(std::min(data.size(), maxBytes));
    const qsizetype end = window.indexOf("\r\n\r\n");
    // With a cap of 8192, 8191 bytes without a blank line ask for more and 8192 are too large.
    if (end < 0)
        return data.size() >= maxBytes ? HeadStatus::TooLarge : HeadStatus::NeedMore;
    HttpHead head;
    // The four bytes of the blank line are included, so the body begins at this offset.
    head.size = end + 4;
    const QList<QByteArray> lines = QByteArray(window.data(), end).split('\n');
    bool first = true;
    int lengthHeaders = 0;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        QByteArray line = lines[n];
        // Every line ends in CR LF; the last one's CR LF is part of the blank line cut off above.
        if (n + 1 < lines.size()) {
            if (!line.endsWith('\r'))
                return HeadStatus::Malformed;
            line.chop(1);
        }
        // The line's own CR is gone by now, so a CR anywhere else in it is refused here as well.
        if (hasControl(line))
            return HeadStatus::Malformed;
        if (first) {
            first = false;
            const QList<QByteArray> parts = line.split(' ');
            // The split is at each single space, so a doubled space gives a fourth part and fails.
            if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') || !parts[2].startsWith("HTTP/1."))
                return HeadStatus::Malformed;
            head.method = parts[0];
            const qsizetype q = parts[1].indexOf('?');
            head.path = q < 0 ? parts[1] : parts[1].left(q);
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return HeadStatus::Malformed; // also refuses folded continuation lines
        QByteArray name = line.left(colon).toLower();
        QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            ++lengthHeaders;
            // Eighteen digits fit into a qint64, so the conversion below cannot overflow.
            if (value.isEmpty() || value.size() > 18)
                return HeadStatus::Malformed;
            for (char c : std::as_const(value))
                if (c < '0' || c > '9')
                    return HeadStatus::Malformed;
            head.contentLength = value.toLongLong();
        } else if (name == "transfer-encoding") {
            // Only chunked is understood; anything else is refused rather than guessed at.
            if (value.compare("chunked", Qt::CaseInsensitive) != 0)
                return HeadStatus::Malformed;
            head.chunked = true;
        }
        head.headers.append({std::move(name), std::move(value)});
    }
    // Both framings, or two lengths, are how requests get smuggled: refuse them.
    if (lengthHeaders > 1 || (head.chunked && head.contentLength))
        return HeadStatus::Malformed;
    // An upgrade needs both headers: Upgrade names the protocol and Connection lists "upgrade".
    head.webSocketUpgrade = head.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
                            containsToken(head.value("connection"), "upgrade");
    *out = std::move(head);
    return HeadStatus::Complete;
}

// A state machine that can stop after any byte and go on with the next call; m_step, m_line and
// m_left carry the position. Every return goes through finish, so `*used` is set each time, and
// bytes after the end of the body are left to the caller.
ChunkedBody::Status ChunkedBody::feed(QByteArrayView data, qsizetype *used)
{
    qsizetype i = 0;
    auto finish = [&](Status s) {
        *used = i;
        return s;
    };
    while (i < data.size()) {
        switch (m_step) {
        case Step::Size:
        case Step::Trailer: {
            const char c = data[i++];
            if (c != '\n') {
                // The CR counts towards the limit, so a line holds at most 127 characters before
                // it.
                if (m_line.size() >= kMaxLine)
                    return finish(Status::Malformed);
                m_line.append(c);
                continue;
            }
            if (!m_line.endsWith('\r'))
                return finish(Status::Malformed);
            m_line.chop(1);
            // Trailer lines are dropped unread; the empty one ends the body.
            if (m_step == Step::Trailer) {
                if (m_line.isEmpty()) {
                    m_step = Step::Done;
                    return finish(Status::Complete);
                }
                m_line.clear();
                continue;
            }
            QByteArray size = m_line;
            // Chunk extensions are ignored: "1a;x=y" gives "1a", which is 26 bytes.
            if (const qsizetype semi = size.indexOf(';'); semi >= 0)
                size.truncate(semi);
            size = size.trimmed();
            m_line.clear();
            // Eight hex digits are at most 4294967295, so neither the conversion nor the sum with
            // the body size overflows 64 bits.
            if (size.isEmpty() || size.size() > 8)
                return finish(Status::Malformed);
            bool ok = false;
            const qint64 n = size.toLongLong(&ok, 16);
            if (!ok || n < 0)
                return finish(Status::Malformed);
            if (n == 0) {
                m_step = Step::Trailer;
                continue;
            }
            // Checked before the chunk's data is taken. With a cap of 100 and 60 bytes decoded, a
            // chunk of 40 passes and one of 41 is refused.
            if (m_body.size() + n > m_max)
                return finish(Status::TooLarge);
            m_left = n;
            m_step = Step::Data;
            continue;
        }
        case Step::Data: {
            // Takes what is there of the chunk: with 10 bytes left and 4 in the buffer, 4 are
            // copied and 6 remain for the next call.
            const qsizetype take = qsizetype(std::min<qint64>(m_left, data.size() - i));
            m_body.append(data.sliced(i, take));
            i += take;
            m_left -= take;
            if (m_left == 0)
                m_step = Step::DataEnd;
            continue;
        }
        // The CR LF after the data may be split between two calls, so it is collected in m_line
        // first.
        case Step::DataEnd: {
            const char c = data[i++];
            m_line.append(c);
            if (m_line.size() < 2)
                continue;
            if (m_line != "\r\n")
                return finish(Status::Malformed);
            m_line.clear();
            m_step = Step::Size;
            continue;
        }
        case Step::Done: return finish(Status::Complete);
        }
    }
    // Empty input skips the loop, so a finished body has to be recognised here too.
    return finish(m_step == Step::Done ? Status::Complete : Status::NeedMore);
}

} // namespace ph::agent
