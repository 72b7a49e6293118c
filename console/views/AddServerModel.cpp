/*
 * Holds the state of the add-server dialog and carries a pairing from typed text to a stored
 * server. Setters change one field and signal only on a real change. submit() checks the fields,
 * raises the busy flag and starts the exchange, whose callback stores the server and emits
 * succeeded. Failures go through fail(), which lowers the busy flag and shows a message, so the
 * user can try again. The services are callbacks handed in by the creator, and missing identity,
 * pairing or addServer services end as ordinary failures.
 */
#include "views/AddServerModel.h"

#include "fleet/Addresses.h"
#include "security/Pairing.h"
#include "security/PairingProofs.h"

#include <QRegularExpression>

namespace ph::views {

namespace {

// These ids are also the values written after --mode in the install command, so changing one
// changes the command users are told to run.
const QString kTailscale = QStringLiteral("tailscale");
const QString kTls = QStringLiteral("tls");
const QString kRelay = QStringLiteral("relay");

} // namespace

AddServerModel::AddServerModel(PairingServices services, ConsoleSettings settings, QStringList groups,
                               std::optional<Link> link, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_settings(std::move(settings)), m_groups(std::move(groups)),
      m_mode(kTailscale)
{
    if (link) {
        m_fromLink = true;
        m_address = link->address;
        m_code = link->code;
        m_group = link->group;
        // Only a relay address can be told from its prefix. Other links keep the Tailscale mode
        // set in the initializer list, even if the agent uses direct TLS.
        if (m_address.startsWith(QLatin1String("relay+")))
            m_mode = kRelay;
    }
    // The group comes from the link if it names one, else from the first group of the fleet, else
    // from the default.
    if (m_group.isEmpty())
        m_group = m_groups.isEmpty() ? fleet::kDefaultGroup : m_groups.constFirst();
}

void AddServerModel::setMode(const QString &mode)
{
    // Unknown ids are ignored without a signal, so m_mode holds one of the three constants.
    if (mode == m_mode || (mode != kTailscale && mode != kTls && mode != kRelay))
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
}

QVariantList AddServerModel::modes()
{
    const auto one = [](const QString &id, const char *label, const char *text) {
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("label"), QString::fromUtf8(label)},
                           {QStringLiteral("text"), QString::fromUtf8(text)}};
    };
    return {one(kTailscale, "Tailscale", "Over your tailnet. No open ports."),
            one(kTls, "Direct TLS", "Port 7655 with your own certificate."),
            one(kRelay, "Encrypted relay", "Through the hub, end to end encrypted. No open ports.")};
}

QString AddServerModel::installCommandFor(const QString &mode, const ConsoleSettings &settings)
{
    QString command =
        QStringLiteral("curl -fsSL ") + settings.installScriptUrl + QStringLiteral(" | sudo sh -s -- --mode ") + mode;
    if (mode == kTls)
        command += QStringLiteral(" --tls-cert /path/cert.pem --tls-key /path/key.pem");
    else if (mode == kRelay)
        command += QStringLiteral(" --relay ") + settings.relayEndpoint;
    return command;
}

QString AddServerModel::installCommand() const { return installCommandFor(m_mode, m_settings); }

QString AddServerModel::addressHint() const
{
    return m_mode == kRelay ? QStringLiteral("relay+wss://… (printed by pulseharbor-agent pair)")
                            : QStringLiteral("100.64.0.12:7655");
}

void AddServerModel::setAddress(const QString &text)
{
    // Returning on an unchanged value keeps a two-way QML binding from signalling back and forth;
    // the other field setters do the same.
    if (text == m_address)
        return;
    m_address = text;
    Q_EMIT fieldsChanged();
}

void AddServerModel::setCode(const QString &text)
{
    if (text == m_code)
        return;
    m_code = text;
    Q_EMIT fieldsChanged();
}

void AddServerModel::setGroup(const QString &text)
{
    if (text == m_group)
        return;
    m_group = text;
    Q_EMIT fieldsChanged();
}

QString AddServerModel::pairText() const
{
    return m_busy ? QStringLiteral("Exchanging keys…") : QStringLiteral("Pair server");
}

QVariantMap AddServerModel::texts()
{
    return {
        {QStringLiteral("heading"), QStringLiteral("Add a server")},
        {QStringLiteral("intro"),
         QStringLiteral("The agent pairs with this device using a key. No SSH, no stored passwords.")},
        {QStringLiteral("runLabel"), QStringLiteral("1 · Run on the server")},
        {QStringLiteral("afterInstall"),
         QStringLiteral(
             "It installs the agent, starts it and prints the address and a pairing code. Already installed? Run ")},
        {QStringLiteral("pairCommand"), QStringLiteral("sudo pulseharbor-agent pair")},
        {QStringLiteral("addressLabel"), QStringLiteral("2 · Address")},
        {QStringLiteral("groupLabel"), QStringLiteral("Group")},
        {QStringLiteral("groupHint"), QStringLiteral("Production")},
        {QStringLiteral("codeLabel"), QStringLiteral("3 · The 6-word code")},
        {QStringLiteral("codeHint"), QStringLiteral("tide-amber-fox-lake-nine-plum")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("close"), QStringLiteral("Close")},
    };
}

QString AddServerModel::badAddressText()
{
    return QStringLiteral("Enter the address the agent printed, like 100.64.0.12:7655 or relay+wss://…");
}

QString AddServerModel::badCodeText() { return QStringLiteral("Enter the 6-word code the agent printed."); }

QString AddServerModel::otherFailureText() { return QStringLiteral("Pairing failed. Try a new code."); }

// Finds the fragment anywhere in the text, so a whole pasted link works: what precedes
// "#/invite?d=" is dropped and the match ends at the first whitespace.
QString AddServerModel::inviteFragmentIn(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("#/invite\\?d=\\S+"));
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(0) : QString();
}

// Empty input is contained in every name, so it offers all groups. Typing "prod" offers
// "Production"; typing "Production" exactly leaves it out, while "production" still offers the
// proper spelling.
QStringList AddServerModel::groupSuggestions(const QString &typed) const
{
    const QString t = typed.trimmed();
    QStringList out;
    for (const QString &g : m_groups)
        if (g.contains(t, Qt::CaseInsensitive) && g != t)
            out.append(g);
    return out;
}

void AddServerModel::shown()
{
    // The exchange sets the flag as it reads it, so showing the dialog again does not submit the
    // link a second time. Without a link the flag is not touched.
    if (m_fromLink && !std::exchange(m_autoSubmitted, true))
        submit();
}

// Hides ph::fail inside this class, which is why code here that builds a failed result writes
// ph::fail in full.
void AddServerModel::fail(const QString &message)
{
    m_busy = false;
    m_error = message;
    Q_EMIT stateChanged();
}

void AddServerModel::submit()
{
    if (m_busy)
        return;
    // Looked for before the address is parsed, so that an invite link reaches the join dialog
    // instead of a bad address message. Busy and error stay as they were.
    const QString invite = inviteFragmentIn(m_address);
    if (!invite.isEmpty()) {
        Q_EMIT inviteLinkPasted(invite);
        return;
    }
    const std::optional<QString> address = fleet::normalizeAddress(m_address);
    if (!address) {
        fail(badAddressText());
        return;
    }
    // Bounded before it is split: a pasted novel is not a code.
    if (m_code.size() > 200 ||
        security::pairingCodeWordCount(security::normalizePairingCode(m_code.toStdString())) != 6) {
        fail(badCodeText());
        return;
    }
    // Raised before the identity is requested, so a repeated click or Enter returns at the top.
    // Every failure after this point must go through fail(), or the dialog would stay busy.
    m_busy = true;
    m_error.clear();
    Q_EMIT stateChanged();

    const security::IdentityResult identity =
        m_services.identity ? m_services.identity() : security::IdentityResult(ph::fail(QString()));
    if (!identity.ok() || !m_services.pairing) {
        fail(otherFailureText());
        return;
    }
    // A group of only spaces counts as none.
    const QString group = m_group.trimmed().isEmpty() ? fleet::kDefaultGroup : m_group.trimmed();
    const QString stored = *address;
    // The address and group are captured as copies, because the fields can still be edited during
    // the exchange. The server is stored with the values that were submitted.
    m_services.pairing->pair(
        stored, m_code, identity.value(), this, [this, stored, group](Result<security::PairedAgent> result) {
            if (!result.ok()) {
                fail(result.error().isEmpty() ? otherFailureText() : result.error());
                return;
            }
            const QString agentKey = QString::fromStdString(result->agentKey);
            fleet::SavedServer server{
                fleet::serverIdForKey(agentKey), QString::fromStdString(result->hostname), stored, agentKey, group,
                double(m_services.clock())};
            // Without the pin a self-signed agent would be refused on every connect after pairing.
            server.tlsPin = QString::fromStdString(result->tlsPin);
            // By now the agent has completed the pairing, so a failure here means only that the
            // server could not be stored on this side.
            const Status added =
                m_services.addServer ? m_services.addServer(server) : Status(ph::fail(otherFailureText()));
            if (!added.ok()) {
                fail(added.error().isEmpty() ? otherFailureText() : added.error());
                return;
            }
            // Busy is cleared and signalled before succeeded, so whoever handles the new server
            // finds the dialog idle.
            m_busy = false;
            Q_EMIT stateChanged();
            Q_EMIT succeeded(server.id);
        });
}

} // namespace ph::views
