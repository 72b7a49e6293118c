/*
 * Pairs this device with a server by a shared code and turns invite links into lists of servers to
 * pair with. A pairing starts in pair(), which builds one request and sends it by HTTP POST or,
 * for a relay address, inside a sealed relay session. Both routes hand back the raw answer bytes
 * to the same callback, which decodes them and checks the agent's key, its proof under the code
 * and, where needed, its certificate pin. joinInviteEntry() runs on top of pair() and also
 * compares the proven key with the one in the invite. Callbacks capture copies instead of the
 * service itself, and a destroyed context drops the exchange without an answer.
 */
#include "Pairing.h"

#include "Crypto.h"
#include "HandshakeFrames.h"
#include "LinkSafety.h"
#include "RelayAddress.h"
#include "RelayFrameWait.h"
#include "RelayHandshake.h"

#include "protocol/Base64Url.h"
#include "protocol/MessageDecoder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>
#include <QWebSocket>

namespace ph::security {

namespace pairing_text {
QString unexpectedAnswer() { return QStringLiteral("The agent sent an unexpected answer."); }
QString keyNotAddress() { return QStringLiteral("The server's key doesn't match the address. Not pairing."); }
QString badAgentProof() { return QStringLiteral("The server couldn't prove it knows the code. Not pairing."); }
QString cantReach(const QString &address)
{
    return QStringLiteral("Can't reach ") + address +
           QStringLiteral(". Check the address and that this device can reach the server.");
}
QString noPairingInProgress()
{
    return QStringLiteral("No pairing in progress. Run pulseharbor-agent pair on the server first.");
}
QString cantReachRelay() { return QStringLiteral("Can't reach the relay. Check your connection."); }
QString refused() { return QStringLiteral("The server refused the pairing."); }
QString failed() { return QStringLiteral("Pairing failed."); }
QString inviteAddressUnusable() { return QStringLiteral("The invite has an address this app can't use."); }
QString inviteKeyDiffers() { return QStringLiteral("This server's key isn't the one in the invite. Not adding it."); }
QString inviteDamaged() { return QStringLiteral("This invite link is damaged or incomplete. Ask for a new one."); }
QString certificateNotVouched()
{
    return QStringLiteral("The server's certificate isn't trusted and the agent didn't vouch for it. Not pairing.");
}
} // namespace pairing_text

namespace {

std::string_view text(QByteArrayView b) { return std::string_view(b.data(), size_t(b.size())); }
QByteArray bytes(const std::string &s) { return QByteArray(s.data(), qsizetype(s.size())); }

template <class T> std::optional<T> decodeText(std::string_view jsonText)
{
    // One decoder per thread is reused across calls and shared by the calls for one T, so decoding
    // needs no locking.
    thread_local protocol::MessageDecoder decoder;
    return decoder.decodeRecordText<T>(jsonText);
}

// A failure with no message of its own is reported with the general pairing text.
Failure withMessage(const QString &message)
{
    return fail(message.isEmpty() ? pairing_text::failed() : message);
}

// The JSON text of `error` "as text": strings as they are, anything else as its JSON.
QString errorFieldText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // 17 significant digits are enough to tell any two doubles apart; whole numbers stay short, so
    // 404 gives "404", while 0.1 gives "0.10000000000000001".
    case QJsonValue::Double: return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined: break;
    }
    return {};
}

struct InviteList {
    std::vector<InviteEntry> entries;
    static constexpr auto fields()
    {
        using namespace protocol;
        // The bounds make decoding fail for an empty list as well as for one of more than 100
        // entries, so readInvite() needs no count check of its own.
        return std::tuple{field("e", &InviteList::entries, list(record(), 1, kMaxInviteEntries))};
    }
};

} // namespace

QString pairingHttpAddress(const QString &storedAddress)
{
    QString url = storedAddress;
    if (url.startsWith(QLatin1String("ws:")))
        url.replace(0, 3, QStringLiteral("http:"));
    else if (url.startsWith(QLatin1String("wss:")))
        url.replace(0, 4, QStringLiteral("https:"));
    return url + QStringLiteral("/v1/pair");
}

std::string encodePairRequestHttp(const protocol::PairRequest &request)
{
    protocol::JsonWriter w;
    w.beginObject();
    // The version is written by hand because encodeFields() adds just the request's own fields to
    // the open object. The relay route encodes the same request with encodeMessage() instead.
    w.key("v");
    w.integer(1);
    protocol::encodeFields(w, request);
    w.endObject();
    return w.take();
}

protocol::PairRequest makePairRequest(std::string_view code, const DeviceIdentity &identity)
{
    protocol::PairRequest r;
    r.deviceKey = identity.publicKey();
    r.deviceName = identity.nameUtf8();
    // The proof covers the key and name exactly as they are sent, so changing either field
    // afterwards would make the proof fail. The code may be as typed, since deviceProof()
    // normalises it.
    r.proof = deviceProof(code, r.deviceKey, r.deviceName);
    return r;
}

std::optional<QList<InviteEntry>> readInvite(const QString &payload)
{
    // Characters outside Latin-1 become '?', which the strict decoder below refuses.
    QByteArray b64 = payload.toLatin1();
    // The payload uses the URL alphabet, while the Qt decoder is called with its default, standard
    // one.
    b64.replace('-', '+').replace('_', '/');
    // Padding is removed and then rebuilt, so payloads with and without it are read alike. Six
    // characters leave a remainder of 2 and get two '=' back.
    while (b64.endsWith('='))
        b64.chop(1);
    // A single leftover character holds 6 bits, less than one byte, so no valid encoding has this
    // length.
    if (b64.size() % 4 == 1)
        return std::nullopt;
    while (b64.size() % 4 != 0)
        b64.append('=');
    // Without this option Qt would skip characters outside the alphabet and decode the rest.
    auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const QByteArray json = *decoded;
    // The schema engine reads records, so the list is read as the one field of a wrapper. The
    // text must be one JSON value on its own first, or a crafted payload could add fields to it.
    QJsonParseError err{};
    // For example, the text [],"x":1 would make a valid object once wrapped, but fails here on its
    // own. An empty payload also ends here, because no text is not a JSON document.
    if (QJsonDocument::fromJson(json, &err).isNull() || err.error != QJsonParseError::NoError)
        return std::nullopt;
    const std::string wrapped = "{\"e\":" + json.toStdString() + "}";
    const auto list = decodeText<InviteList>(wrapped);
    if (!list)
        return std::nullopt;
    return QList<InviteEntry>(list->entries.begin(), list->entries.end());
}

// Entries are written without checking their lengths or count; readInvite() enforces those limits.
// An empty list encodes to "[]", which readInvite() refuses.
QString encodeInvite(const QList<InviteEntry> &entries)
{
    protocol::JsonWriter w;
    w.beginArray();
    for (const auto &e : entries)
        protocol::encodeRecord(w, e);
    w.endArray();
    return QString::fromStdString(protocol::toBase64Url(std::string_view(w.text())));
}

// ---- PairingService ----------------------------------------------------------------------------

PairingService::PairingService(QNetworkAccessManager *network, Timers &timers, Clock clock)
    : m_network(network), m_timers(&timers), m_clock(std::move(clock))
{
}

void PairingService::pair(const QString &address, const QString &code, std::shared_ptr<const DeviceIdentity> identity,
                          QObject *context, PairDone done)
{
    const protocol::PairRequest request = makePairRequest(code.toStdString(), *identity);
    // An address that does not parse as a relay address is treated as a direct one; the route and
    // the key check below both depend on this result.
    const auto relay = parseRelayAddress(address);
    // Copied out because the identity is moved into the relay exchange below, while the answer
    // check still needs the key.
    const std::string deviceKey = identity->publicKey();
    const std::string normalCode = normalizePairingCode(code.toStdString());

    // Judges the answer of either route. The order matters: the agent's proof is checked before
    // the hostname or certificate pin is used, and `done` gets the first failure found.
    auto onAnswer = [relay, deviceKey, normalCode, done = std::move(done)](Result<QByteArray> answer,
                                                                           std::string peerPin) {
        if (!answer.ok()) {
            done(fail(answer.error()));
            return;
        }
        const auto response = decodeText<PairResponse>(text(answer.value()));
        if (!response) {
            done(fail(pairing_text::unexpectedAnswer()));
            return;
        }
        // A relay address contains the agent's key as its id, so the answer must name that same
        // key. A direct address holds no key to compare.
        if (relay && QString::fromStdString(response->agentKey) != relay->agentId) {
            done(fail(pairing_text::keyNotAddress()));
            return;
        }
        // The expected proof is recomputed over this device's key and the key in the answer, so a
        // proof made for another device or another agent key does not match.
        if (!constantTimeEquals(agentProof(normalCode, deviceKey, response->agentKey), response->proof)) {
            done(fail(pairing_text::badAgentProof()));
            return;
        }
        PairedAgent paired{response->agentKey, cleanName(response->hostname, kMaxHostNameChars), {}};
        if (!peerPin.empty()) {
            // The system does not trust this certificate: only the agent's word, under the code,
            // that this very key is its own makes it acceptable.
            if (!verifyTlsKeyPin(*response, normalCode, deviceKey) || *response->tlsKey != peerPin) {
                done(fail(pairing_text::certificateNotVouched()));
                return;
            }
            paired.tlsPin = peerPin;
        }
        done(std::move(paired));
    };

    // The relay route reports an empty pin, which skips the certificate check above. The HTTP
    // route passes on the pin it recorded, if any.
    if (relay)
        pairThroughRelay(address, request, std::move(identity), context,
                         [onAnswer = std::move(onAnswer)](Result<QByteArray> a) { onAnswer(std::move(a), {}); });
    else
        pairOverHttp(address, request, context, std::move(onAnswer));
}

// Posts the request and gives `answer` either the body of a 2xx reply or a failure text. Timeout,
// size limit and context loss all end by aborting the reply, which makes it emit finished(), so
// the outcome is decided in that one handler.
void PairingService::pairOverHttp(const QString &address, const protocol::PairRequest &request, QObject *context,
                                  std::function<void(Result<QByteArray>, std::string peerPin)> answer)
{
    QNetworkRequest req(QUrl(pairingHttpAddress(address)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // The pairing goes to the address the user typed and nowhere else.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_network->post(req, bytes(encodePairRequestHttp(request)));
    // Remembered separately because a null QPointer can't tell a context that was never given from
    // one that has been destroyed.
    const bool guarded = context != nullptr;
    QPointer<QObject> ctx(context);
    // Qt clears QPointers before it emits destroyed(), so the finished() handler that follows this
    // abort already sees `ctx` as null and stays silent.
    if (context)
        QObject::connect(context, &QObject::destroyed, reply, &QNetworkReply::abort);

    // Shared by the handlers below.
    struct State {
        QByteArray body;
        // This flag and timedOut record why the reply was aborted, which finished() alone does not
        // tell.
        bool tooLarge = false;
        bool timedOut = false;
        std::string peerPin; // set when a certificate the system does not trust was let through
        Timers::Id timer = 0;
    };
    auto state = std::make_shared<State>();
    QPointer<QNetworkReply> guardReply(reply);
    state->timer = m_timers->start(kPairTransferMs, [state, guardReply] {
        // Set before the abort, because abort() can run the finished() handler at once and that
        // handler reads the flag.
        state->timedOut = true;
        if (guardReply)
            guardReply->abort();
    });
    // Takes either an announced length or a count of bytes received. Exactly 65536 bytes pass;
    // 65537 mark the answer as too large and abort the reply.
    auto capExceeded = [state, reply](qint64 announcedOrRead) {
        if (announcedOrRead <= kMaxPairAnswerBytes)
            return false;
        state->tooLarge = true;
        reply->abort();
        return true;
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, capExceeded] {
        // An announced length over the limit stops the transfer before the body is read. Without a
        // usable header the limit is applied as the data arrives.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            capExceeded(length.toLongLong());
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, state, capExceeded] {
        if (state->tooLarge)
            return;
        // Reads at most one byte past the limit, enough to prove an excess without storing it all.
        // With 65000 bytes held, at most 537 more are taken.
        state->body += reply->read(kMaxPairAnswerBytes + 1 - state->body.size());
        // Bytes still waiting in the reply count too, so an oversized answer is noticed even
        // though the read above was cut.
        capExceeded(state->body.size() + reply->bytesAvailable());
    });
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [reply, state](const QList<QSslError> &errors) {
        // A self-signed certificate may pass here only to be checked against the pin the agent
        // reports, under the code, in its answer; any other certificate failure stands.
        if (!onlyPinnableSslErrors(errors))
            return;
        const std::string pin = tlsKeyPin(reply->sslConfiguration().peerCertificate().toDer());
        // Without a pin the error has to stand. If the connection went on with an empty peerPin,
        // pair() would take the certificate for one the system trusts.
        if (pin.empty())
            return;
        state->peerPin = pin;
        // Must be called while this signal is being handled. Passing the list limits the exception
        // to the errors just examined.
        reply->ignoreSslErrors(errors);
    });
    QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [reply, ctx, guarded, address, state, timers = m_timers, answer = std::move(answer)] {
            // The reply can't be deleted directly inside its own signal handler.
            reply->deleteLater();
            // Cancelled before the early return below, so a dropped exchange leaves no timer
            // running.
            timers->cancel(state->timer);
            if (guarded && !ctx)
                return;
            // Tested before the status, because an answer stopped for its size may already have
            // delivered a valid status code.
            if (state->tooLarge) {
                answer(fail(pairing_text::unexpectedAnswer()), {});
                return;
            }
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // No status means that no HTTP response arrived. The timeout is tested as well, since
            // it can strike after the status but before the whole body.
            if (!status.isValid() || state->timedOut) {
                answer(fail(pairing_text::cantReach(address)), {});
                return;
            }
            const int code = status.toInt();
            // Collects what arrived after the last readyRead, again up to one byte over the limit
            // so that the next test can detect an excess.
            const QByteArray body = state->body + reply->read(kMaxPairAnswerBytes + 1 - state->body.size());
            if (body.size() > kMaxPairAnswerBytes) {
                answer(fail(pairing_text::unexpectedAnswer()), {});
                return;
            }
            // Redirects end here too, because they are not followed: a 302 without a JSON error is
            // reported as "HTTP 302".
            if (code < 200 || code > 299) {
                if (code == 410) {
                    answer(fail(pairing_text::noPairingInProgress()), {});
                    return;
                }
                // A body that is not JSON counts as no body.
                const QJsonDocument doc = QJsonDocument::fromJson(body);
                if (doc.isObject() && doc.object().contains(QLatin1String("error"))) {
                    answer(withMessage(cleanName(errorFieldText(doc.object().value(QLatin1String("error"))), 300)), {});
                    return;
                }
                answer(fail(QStringLiteral("HTTP ") + QString::number(code)), {});
                return;
            }
            // The pin is empty unless an untrusted certificate was let through, and pair() relies
            // on that difference.
            answer(body, state->peerPin);
        });
}

namespace {

// One pairing exchange through the relay. Owns its link and closes it on every way out.
class RelayPairing : public QObject {
public:
    RelayPairing(RelayAddress relay, protocol::PairRequest request, std::shared_ptr<const DeviceIdentity> identity,
                 Timers &timers, std::function<void(Result<QByteArray>)> answer, QObject *parent)
        : QObject(parent), m_relay(std::move(relay)), m_request(std::move(request)), m_identity(std::move(identity)),
          m_timers(timers), m_answer(std::move(answer)),
          m_link(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this))
    {
        // hs2 and the pairing answer are small; nothing larger is taken in.
        m_link->setMaxAllowedIncomingMessageSize(kMaxPairAnswerBytes);
        m_link->setMaxAllowedIncomingFrameSize(kMaxPairAnswerBytes);
    }

    void start()
    {
        // Signals are connected before open() so that an early failure is not missed.
        connect(m_link, &QWebSocket::connected, this, &RelayPairing::onOpen);
        connect(m_link, &QWebSocket::disconnected, this, [this] {
            // Covers only the time before the link opens. After that the outcome comes from the
            // handshake or from the wait for the answer frame.
            if (!m_opened)
                finish(fail(pairing_text::cantReachRelay()));
        });
        // One failed connection can raise both this signal and disconnected; finish() acts on the
        // first and ignores the second.
        connect(m_link, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
            if (!m_opened)
                finish(fail(pairing_text::cantReachRelay()));
        });
        m_link->open(QUrl(m_relay.url));
    }

private:
    void onOpen()
    {
        m_opened = true;
        // The handshake callback may run after the context has destroyed this object, so it holds
        // a guarded pointer instead of `this`.
        QPointer<RelayPairing> self(this);
        runRelayHandshake(m_link, m_identity, std::string(kIntentPair), std::nullopt, m_timers,
                          [self](HandshakeResult result) {
                              if (self)
                                  self->onHandshake(std::move(result));
                          });
    }

    void onHandshake(HandshakeResult result)
    {
        if (!result.ok()) {
            // For a handshake made with the pairing intent, NotPaired means that the server has no
            // pairing open, so it gets the text that tells the user to start one.
            finish(result.kind == HandshakeFailureKind::NotPaired ? fail(pairing_text::noPairingInProgress())
                                                                  : withMessage(result.message));
            return;
        }
        // Nothing beyond the handshake goes to an agent whose key is not the one in the address.
        if (QString::fromStdString(result.agentKey) != m_relay.agentId) {
            finish(fail(pairing_text::keyNotAddress()));
            return;
        }
        // Kept as a member because the answer frame must be opened with the same session that
        // sealed the request.
        m_session = std::move(result.session);
        const std::string message = protocol::encodeMessage(m_request);
        auto sealed = m_session->seal(QByteArrayView(message.data(), qsizetype(message.size())));
        if (!sealed.ok()) {
            finish(withMessage(sealed.error()));
            return;
        }
        QPointer<RelayPairing> self(this);
        // The wait begins before the request is sent, so even a quick answer finds its handler in
        // place.
        waitForRelayFrame(m_link, m_timers, kRelayWaitMs, [self](Result<QByteArray> frame) {
            if (self)
                self->onAnswerFrame(std::move(frame));
        });
        m_link->sendBinaryMessage(sealed.value());
    }

    void onAnswerFrame(Result<QByteArray> frame)
    {
        if (!frame.ok()) {
            finish(withMessage(frame.error()));
            return;
        }
        auto plain = m_session->open(frame.value());
        if (!plain.ok()) {
            finish(withMessage(plain.error()));
            return;
        }
        // This is a view into `plain`, which must stay alive and unchanged until the decoding
        // below is done.
        const std::string_view json = text(plain.value());
        // Anything that does not decode as type "error" is passed on as an answer, and pair()
        // decides whether it is a valid one.
        if (const auto typed = decodeText<TypedAnswer>(json); typed && typed->type == "error") {
            const auto msg = decodeText<ErrorAnswerMessage>(json);
            finish(fail(msg && !msg->message.empty() ? QString::fromStdString(msg->message) : pairing_text::refused()));
            return;
        }
        finish(plain.value());
    }

    // The single way out. It may be called more than once, but only the first result reaches the
    // caller.
    void finish(Result<QByteArray> result)
    {
        if (m_finished)
            return;
        m_finished = true;
        // Disconnected before closing, so the link's own closing signals can't call back into this
        // object.
        disconnect(m_link, nullptr, this, nullptr);
        m_link->close();
        // Deletion is deferred because this often runs inside a signal of the link, which is a
        // child of this object.
        deleteLater();
        // Moved to a local because the callback may destroy the context, and this object with it,
        // while it is still running.
        auto answer = std::move(m_answer);
        answer(std::move(result));
    }

    RelayAddress m_relay;
    protocol::PairRequest m_request;
    std::shared_ptr<const DeviceIdentity> m_identity;
    Timers &m_timers;
    std::function<void(Result<QByteArray>)> m_answer;
    // Owned through its Qt parent, this object, so destroying the exchange also destroys the link.
    QWebSocket *m_link;
    // Null until the handshake has succeeded and the agent's key has matched the address.
    std::unique_ptr<SealedSession> m_session;
    bool m_opened = false;
    bool m_finished = false;
};

} // namespace

void PairingService::pairThroughRelay(const QString &address, const protocol::PairRequest &request,
                                      std::shared_ptr<const DeviceIdentity> identity, QObject *context,
                                      std::function<void(Result<QByteArray>)> answer)
{
    // The caller must already know that this address parses, since the result is used below
    // without a test; pair() takes this route only in that case.
    auto relay = parseRelayAddress(address);
    // Parented to the caller's context: if it goes away, the exchange and its link go with it.
    auto *run =
        new RelayPairing(std::move(*relay), request, std::move(identity), *m_timers, std::move(answer), context);
    // The object then manages its own life: finish() deletes it, or the context does if it goes
    // first. With a null context only finish() remains.
    run->start();
}

void PairingService::joinInviteEntry(const InviteEntry &entry, std::shared_ptr<const DeviceIdentity> identity,
                                     const AddressNormalizer &normalize, QObject *context, JoinDone done)
{
    const auto address = normalize(QString::fromStdString(entry.address));
    if (!address) {
        // Reported later, like every other outcome, so callers see one way of finishing.
        QPointer<QObject> ctx(context);
        const bool guarded = context != nullptr;
        // Queued on the network manager, which exists even when no context was given. The context
        // is tested on delivery, as it may be destroyed in between.
        QMetaObject::invokeMethod(
            m_network, [ctx, guarded, done = std::move(done)] {
                if (!guarded || ctx)
                    done(fail(pairing_text::inviteAddressUnusable()));
            },
            Qt::QueuedConnection);
        return;
    }
    // The entry, address and clock are captured by value, because the answer comes later, when the
    // caller's entry or this service may be gone.
    pair(*address, QString::fromStdString(entry.code), std::move(identity), context,
         [entry, stored = *address, clock = m_clock, done = std::move(done)](Result<PairedAgent> paired) {
             if (!paired.ok()) {
                 done(fail(paired.error()));
                 return;
             }
             // pair() has shown that the server knows the code; this also requires it to be the
             // very server the invite names.
             if (paired->agentKey != entry.agentKey) {
                 done(fail(pairing_text::inviteKeyDiffers()));
                 return;
             }
             JoinedServer s;
             s.agentKey = QString::fromStdString(paired->agentKey);
             s.id = s.agentKey.left(12);
             // The name comes from the invite; the hostname the agent reported is not used here.
             s.name = QString::fromStdString(entry.name);
             s.address = stored;
             s.group = entry.group.empty() ? QStringLiteral("Servers") : QString::fromStdString(entry.group);
             // Read when the pairing has succeeded, not when it was started.
             s.addedAt = clock();
             s.tlsPin = QString::fromStdString(paired->tlsPin);
             done(std::move(s));
         });
}

} // namespace ph::security
