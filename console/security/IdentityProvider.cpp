#include "IdentityProvider.h"

namespace ph::security {

IdentityProvider::IdentityProvider(const QString &profileDir)
    : IdentityProvider(std::make_unique<FileIdentityKeyStore>(profileDir))
{
}

IdentityProvider::IdentityProvider(std::unique_ptr<IdentityKeyStore> store, QString newName)
    : m_store(std::move(store)), m_newName(std::move(newName))
{
}

IdentityResult IdentityProvider::obtain()
{
    // Callers that arrive during the first creation wait here and then share its result.
    std::lock_guard lock(m_mutex);
    if (!m_result)
        m_result.emplace(create());
    return *m_result;
}

IdentityResult IdentityProvider::create()
{
    auto stored = m_store->read();
    if (!stored.ok())
        return fail(stored.error());
    if (stored.value())
        return std::shared_ptr<const DeviceIdentity>(
            std::make_shared<DeviceIdentity>(stored.value()->key, stored.value()->name));

    auto key = SigningKey::generate();
    if (!key)
        return fail(QStringLiteral("Can't make a key pair for this device."));
    StoredIdentity made{std::move(*key), m_newName};
    if (auto written = m_store->write(made); !written.ok())
        return fail(written.error()); // the new key pair goes out of scope unkept
    return std::shared_ptr<const DeviceIdentity>(std::make_shared<DeviceIdentity>(made.key, made.name));
}

} // namespace ph::security
