#pragma once
// Pairing with a new server by address and code, over HTTP(S) for a direct address or through
// the relay for a relay address, and joining the servers of an invite link. Nothing here saves
// anything: callers store the result.

#include "DeviceIdentity.h"
#include "PairingProofs.h"
#include "PairingRecords.h"
#include "protocol/Timers.h"

#include "protocol/Clock.h"
#include "protocol/Result.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace ph::security {

// Failure texts of pairing, each shown where the pairing was started.
namespace pairing_text {
QString unexpectedAnswer();              // "The agent sent an unexpected answer."
QString keyNotAddress();                 // "The server's key doesn't match the address. Not pairing."
QString badAgentProof();                 // "The server couldn't prove it knows the code. Not pairing."
QString cantReach(const QString &address); // "Can't reach {address}. Check the address and …"
QString noPairingInProgress();           // "No pairing in progress. Run pulseharbor-agent pair …"
QString cantReachRelay();                // "Can't reach the relay. Check your connection."
QString refused();                       // "The server refused the pairing."
QString failed();                        // "Pairing failed."
QString inviteAddressUnusable();         // "The invite has an address this app can't use."
QString inviteKeyDiffers();              // "This server's key isn't the one in the invite. Not adding it."
QString inviteDamaged();                 // "This invite link is damaged or incomplete. Ask for a new one."
QString certificateNotVouched();         // a self-signed certificate the agent did not vouch for
} // namespace pairing_text

struct PairedAgent {
    std::string agentKey;
    std::string hostname; // cut and stripped of control characters
    // Set when the server's TLS certificate is not trusted by the system and the agent vouched
    // for it with the code: the pin to keep with the saved server.
    std::string tlsPin;
};

// The most a pairing answer may hold, and how long its transfer may take.
inline constexpr qsizetype kMaxPairAnswerBytes = 64 * 1024;
inline constexpr int64_t kPairTransferMs = 15'000;

// The server a joined invite entry becomes; the fleet turns it into its SavedServer.
struct JoinedServer {
    QString id; // first 12 characters of agentKey
    QString name;
    QString address; // stored form
    QString agentKey;
    QString group; // "Servers" when the invite gave none
    int64_t addedAt = 0;
    QString tlsPin; // as PairedAgent::tlsPin
};

// Brings an address into stored form, or nothing when it has none (the fleet's normalizeAddress).
using AddressNormalizer = std::function<std::optional<QString>(const QString &)>;

// "ws:" → "http:", "wss:" → "https:" at the start, then "/v1/pair".
QString pairingHttpAddress(const QString &storedAddress);
// The request body over HTTP: v, deviceKey, deviceName, proof (no `type`).
std::string encodePairRequestHttp(const protocol::PairRequest &request);
protocol::PairRequest makePairRequest(std::string_view code, const DeviceIdentity &identity);

// Reads an invite payload (base64url, padding optional, of UTF-8 JSON: 1 to 100 entries).
// Nothing when any part of it is damaged.
std::optional<QList<InviteEntry>> readInvite(const QString &payload);
// The payload for a list of entries (the inverse of readInvite).
QString encodeInvite(const QList<InviteEntry> &entries);

class PairingService {
public:
    // `network` must outlive the service; TLS peer verification stays on.
    // `timers` must outlive every exchange it starts (they live as long as their `context`).
    PairingService(QNetworkAccessManager *network, Timers &timers = QtTimers::instance(), Clock clock = systemClock());

    using PairDone = std::function<void(Result<PairedAgent>)>;
    using JoinDone = std::function<void(Result<JoinedServer>)>;

    // Pairs with the server at `address` (already in stored form) using `code`. `done` runs once,
    // later, on this thread — unless `context` is destroyed first, in which case the exchange is
    // dropped and the relay link, if any, closed.
    void pair(const QString &address, const QString &code, std::shared_ptr<const DeviceIdentity> identity,
              QObject *context, PairDone done);

    // Pairs with one invite entry and checks the key the server presents against the invite.
    void joinInviteEntry(const InviteEntry &entry, std::shared_ptr<const DeviceIdentity> identity,
                         const AddressNormalizer &normalize, QObject *context, JoinDone done);

private:
    void pairOverHttp(const QString &address, const protocol::PairRequest &request, QObject *context,
                      std::function<void(Result<QByteArray>, std::string peerPin)> answer);
    void pairThroughRelay(const QString &address, const protocol::PairRequest &request,
                          std::shared_ptr<const DeviceIdentity> identity, QObject *context,
                          std::function<void(Result<QByteArray>)> answer);

    QNetworkAccessManager *m_network;
    Timers *m_timers;
    Clock m_clock;
};

} // namespace ph::security
