/*
 * Adapts a QWebSocket to the Link interface: incoming text goes to onText as UTF-8, and the end of
 * the connection goes to onClosed once. Both callbacks are looked up when the signal arrives, so
 * the owner may set them after construction.
 */
#include "Link.h"

#include <QWebSocket>

namespace ph::agent {

DirectLink::DirectLink(std::unique_ptr<QWebSocket> socket) : m_socket(socket.release())
{
    // The unique_ptr has given up the socket; as a child object it is now deleted together with
    // this link.
    m_socket->setParent(this);
    // Console requests are small; anything this large is not one of ours.
    m_socket->setMaxAllowedIncomingMessageSize(256 * 1024);
    m_socket->setMaxAllowedIncomingFrameSize(256 * 1024);
    connect(m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        if (onText) {
            // The view passed on points into this local array, so a receiver must copy what it
            // wants to keep.
            const QByteArray utf8 = message.toUtf8();
            onText(std::string_view(utf8.constData(), size_t(utf8.size())));
        }
    });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        if (!m_closedReported) {
            m_closedReported = true;
            if (onClosed)
                onClosed();
        }
    });
}

DirectLink::~DirectLink() = default;

void DirectLink::sendText(const std::string &text)
{
    // Text for a link that is not open is dropped without an error.
    if (isOpen())
        m_socket->sendTextMessage(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void DirectLink::close(int code, const QString &reason)
{
    if (isOpen())
        m_socket->close(QWebSocketProtocol::CloseCode(code), reason);
}

bool DirectLink::isOpen() const { return m_socket->state() == QAbstractSocket::ConnectedState; }

QString DirectLink::peer() const
{
    return m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort());
}

} // namespace ph::agent
