#pragma once
// Obtains this device's identity: the first call in a run reads the store and, when it holds no
// record, makes the key pair and writes it; every later call, and every call made while the first
// is still running (from any thread), gets that same result. A failure is shared the same way
// until the program restarts, and a key pair made in a failed attempt is dropped.

#include "DeviceIdentity.h"
#include "IdentityKeyStore.h"

#include "protocol/Result.h"

#include <memory>
#include <mutex>
#include <optional>

namespace ph::security {

using IdentityResult = Result<std::shared_ptr<const DeviceIdentity>>;

class IdentityProvider {
public:
    // Keeps the identity in `profileDir`. No secret-service backend exists yet, so this is the
    // owner-only file store.
    explicit IdentityProvider(const QString &profileDir);
    // `newName` is the display name given to an identity made by this provider.
    IdentityProvider(std::unique_ptr<IdentityKeyStore> store, QString newName = shellDeviceName());

    IdentityResult obtain();

private:
    IdentityResult create();

    std::unique_ptr<IdentityKeyStore> m_store;
    QString m_newName;
    std::mutex m_mutex;
    std::optional<IdentityResult> m_result;
};

} // namespace ph::security
