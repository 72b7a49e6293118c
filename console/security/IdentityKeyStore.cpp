/*
 * Keeps the device's signing key as a JSON file in the profile folder. read() tells three outcomes
 * apart: no file gives an empty optional, a damaged or unreadable one a failure, and a usable one
 * the key rebuilt from its seed together with the name. write() goes through a temporary file that
 * replaces the real one on commit, then syncs the folder. wipe() clears byte arrays that carried
 * the seed once they have served.
 */
#include "IdentityKeyStore.h"

#include "protocol/Base64Url.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <QLoggingCategory>

#include <openssl/crypto.h>

#include <fcntl.h>
#include <unistd.h>

namespace ph::security {

Q_LOGGING_CATEGORY(lcIdentity, "pulseharbor.identity")

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Makes a new rename in `dir` durable: without it a crash right after the first write can lose the
// file, and the next start would take the device for a new one.
void syncFolder(const QString &dir)
{
    // The directory is opened only to get a descriptor for fsync(). This is best effort: a failure
    // here doesn't reach write(), whose file is already committed.
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

constexpr qint64 kMaxFileBytes = 64 * 1024;

// Uses OPENSSL_cleanse because a plain memset before the buffer is freed may be optimised away.
// detach() first gives the array its own buffer, so another QByteArray sharing the data keeps its
// bytes.
void wipe(QByteArray &secret)
{
    if (!secret.isEmpty()) {
        secret.detach();
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    }
}

QString damaged(const QString &path, const char *why)
{
    return QStringLiteral("The identity file %1 is damaged: %2.").arg(path, QLatin1String(why));
}

} // namespace

FileIdentityKeyStore::FileIdentityKeyStore(QString profileDir) : m_dir(std::move(profileDir)) {}

QString FileIdentityKeyStore::filePath() const
{
    return QDir(m_dir).filePath(QLatin1String(kFileName));
}

Result<std::optional<StoredIdentity>> FileIdentityKeyStore::read()
{
    using R = Result<std::optional<StoredIdentity>>;
    const QString path = filePath();
    QFile file(path);
    // No file is a successful read with nothing in it, not a failure: IdentityProvider makes a new
    // identity only on this outcome.
    if (!file.exists())
        return R(std::optional<StoredIdentity>{});
    if (const auto perms = file.permissions();
        perms & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther)) {
        // Someone else on this machine may have copied the key already; say so, and close it.
        qCWarning(lcIdentity).noquote() << "the identity file" << path
                                        << "was readable by other users; it is owner-only now";
        file.setPermissions(kOwnerOnly);
    }
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Can't read the identity file %1: %2.").arg(path, file.errorString()));
    // Checked before readAll() so that an oversized file is never loaded; exactly 65536 bytes
    // still passes.
    if (file.size() > kMaxFileBytes)
        return fail(damaged(path, "too large"));
    QByteArray raw = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        wipe(raw);
        return fail(QStringLiteral("Can't read the identity file %1: %2.").arg(path, file.errorString()));
    }
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &err);
    // Parsing is finished with the raw text, so it is cleared before the checks below can return.
    wipe(raw);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return fail(damaged(path, "not a JSON object"));
    const QJsonObject obj = doc.object();
    // A missing or non-numeric "v" reads as 0 and is refused like any other version than 1.
    if (obj.value(QLatin1String("v")).toInt(0) != 1)
        return fail(damaged(path, "unknown version"));
    const QString name = obj.value(QLatin1String("name")).toString();
    const QString publicKey = obj.value(QLatin1String("publicKey")).toString();
    QByteArray seedText = obj.value(QLatin1String("seed")).toString().toLatin1();
    if (name.isEmpty() || publicKey.isEmpty() || seedText.isEmpty()) {
        wipe(seedText);
        return fail(damaged(path, "a field is missing"));
    }
    auto seed = protocol::fromBase64Url(std::string_view(seedText.constData(), size_t(seedText.size())));
    wipe(seedText);
    if (!seed || seed->size() != kKeyBytes) {
        // Text that decodes to the wrong length still yields bytes, which are cleared before
        // failing.
        if (seed)
            wipe(*seed);
        return fail(damaged(path, "the key has the wrong form"));
    }
    auto key = SigningKey::fromSeed(*seed);
    wipe(*seed);
    if (!key)
        return fail(damaged(path, "the key cannot be loaded"));
    // Any 32 bytes make a valid Ed25519 seed, so an altered seed would load without complaint.
    // Only deriving the public key again and comparing it with the stored text reveals the change.
    if (QString::fromStdString(key->publicKeyText()) != publicKey)
        return fail(damaged(path, "the key does not match its public key"));
    return R(std::optional<StoredIdentity>(StoredIdentity{std::move(*key), name}));
}

Status FileIdentityKeyStore::write(const StoredIdentity &identity)
{
    const QString path = filePath();
    // Has to be asked before mkpath(), after which the folder exists either way. Only a folder
    // made here gets owner-only permissions; an existing one keeps what it has.
    const bool folderIsNew = !QFileInfo::exists(m_dir);
    if (!QDir().mkpath(m_dir))
        return fail(QStringLiteral("Can't create the profile folder %1.").arg(m_dir));
    if (folderIsNew)
        QFile::setPermissions(m_dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QByteArray seed = identity.key.seedForStore();
    // Checked before the file is touched, so a key that gives no full seed can't replace a good
    // record.
    if (seed.size() != kKeyBytes)
        return fail(QStringLiteral("Can't write the identity file %1: the key cannot be stored.").arg(path));
    QJsonObject obj;
    obj.insert(QLatin1String("v"), 1);
    obj.insert(QLatin1String("name"), identity.name);
    obj.insert(QLatin1String("publicKey"), QString::fromStdString(identity.key.publicKeyText()));
    std::string seedText = protocol::toBase64Url(seed);
    wipe(seed);
    obj.insert(QLatin1String("seed"), QString::fromStdString(seedText));
    OPENSSL_cleanse(seedText.data(), seedText.size());
    QByteArray body = QJsonDocument(obj).toJson(QJsonDocument::Compact);

    // QSaveFile writes to a temporary file and renames it on commit(), so a failure in the chain
    // below leaves an earlier file as it was. A short write counts as a failure too.
    QSaveFile file(path);
    // Owner-only before a single byte of the key is written, so no reader ever sees it.
    const bool ok = file.open(QIODevice::WriteOnly) && file.setPermissions(kOwnerOnly) &&
                    file.write(body) == body.size() && file.commit();
    wipe(body);
    if (!ok) {
        // Read before cancelWriting(), which can put its own error text in place of the real
        // cause.
        const QString why = file.errorString();
        file.cancelWriting();
        return fail(QStringLiteral("Can't write the identity file %1: %2.").arg(path, why));
    }
    syncFolder(m_dir);
    return Ok{};
}

} // namespace ph::security
