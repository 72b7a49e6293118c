/*
 * Decides whether this device loads its stored identity, makes a new one or reports it missing,
 * and keeps the outcome for the run. The public methods take m_mutex and go through create(),
 * which reads the store first and generates a key only when the store is empty. m_result holds
 * successes and failures alike; only createNew() replaces a held failure.
 */
#include "IdentityProvider.h"

#include <QDir>
#include <QFile>

namespace ph::security {

QString identityMissingText()
{
    return QStringLiteral("This device's identity is missing, but it has saved servers. A new identity is a new "
                          "device that every saved server refuses until it is paired again. Restore the identity "
                          "file, or make a new identity (pulseharbor-cli identity --new) and pair again.");
}

bool IdentityProvider::profileHasSavedServers(const QString &profileDir)
{
    QFile file(QDir(profileDir).filePath(QStringLiteral("pulseharbor.servers.v1")));
    if (!file.open(QIODevice::ReadOnly))
        return file.exists(); // there but unreadable still means servers were saved
    // Any list holding an object; "[]" and blanks do not count.
    return file.read(64 * 1024).contains('{');
}

// The callback captures profileDir by value because it is called long after the constructor's
// argument may be gone.
IdentityProvider::IdentityProvider(const QString &profileDir)
    : IdentityProvider(std::make_unique<FileIdentityKeyStore>(profileDir), shellDeviceName(),
                       [profileDir] { return profileHasSavedServers(profileDir); })
{
}

IdentityProvider::IdentityProvider(std::unique_ptr<IdentityKeyStore> store, QString newName,
                                   std::function<bool()> hasSavedServers)
    : m_store(std::move(store)), m_newName(std::move(newName)), m_hasSavedServers(std::move(hasSavedServers))
{
}

IdentityResult IdentityProvider::obtain()
{
    // Callers that arrive during the first creation wait here and then share its result.
    std::lock_guard lock(m_mutex);
    if (!m_result)
        m_result.emplace(create(false));
    return *m_result;
}

bool IdentityProvider::isMissing()
{
    // obtain() locks m_mutex itself and std::mutex isn't recursive, so it must return before the
    // lock below is taken. Calling it first also ensures m_missing reflects a real attempt.
    obtain();
    std::lock_guard lock(m_mutex);
    return m_missing;
}

IdentityResult IdentityProvider::createNew()
{
    std::lock_guard lock(m_mutex);
    // Only a success is final here; after a held failure the store is read again.
    if (m_result && m_result->ok())
        return *m_result;
    m_result.emplace(create(true));
    return *m_result;
}

// The caller must hold m_mutex, since this changes m_missing. `explicitChoice` skips only the
// saved-servers check, not the read of the store.
IdentityResult IdentityProvider::create(bool explicitChoice)
{
    m_missing = false;
    auto stored = m_store->read();
    // A failed read stops here. Going on would generate a key and write it over a record that may
    // only be unreadable for now.
    if (!stored.ok())
        return fail(stored.error());
    if (stored.value())
        return std::shared_ptr<const DeviceIdentity>(
            std::make_shared<DeviceIdentity>(stored.value()->key, stored.value()->name));

    if (!explicitChoice && m_hasSavedServers && m_hasSavedServers()) {
        m_missing = true;
        return fail(identityMissingText());
    }
    auto key = SigningKey::generate();
    if (!key)
        return fail(QStringLiteral("Can't make a key pair for this device."));
    StoredIdentity made{std::move(*key), m_newName};
    // The identity is handed out only once it is stored; otherwise servers could be paired with a
    // key that is gone after a restart.
    if (auto written = m_store->write(made); !written.ok())
        return fail(written.error()); // the new key pair goes out of scope unkept
    return std::shared_ptr<const DeviceIdentity>(std::make_shared<DeviceIdentity>(made.key, made.name));
}

} // namespace ph::security
