#pragma once
// Obtains this device's identity: the first call in a run reads the store and, when it holds no
// record, makes the key pair and writes it; every later call, and every call made while the first
// is still running (from any thread), gets that same result. A failure is shared the same way
// until the program restarts, and a key pair made in a failed attempt is dropped.

#include "DeviceIdentity.h"
#include "IdentityKeyStore.h"

#include "protocol/Result.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ph::security {

using IdentityResult = Result<std::shared_ptr<const DeviceIdentity>>;

// The failure when no identity is stored but saved servers exist: a lost identity file must not
// silently become a new device that every saved server then refuses.
QString identityMissingText();

class IdentityProvider {
public:
    // Keeps the identity in `profileDir`. No secret-service backend exists yet, so this is the
    // owner-only file store. A new identity is made on first use only while the profile holds no
    // saved servers.
    explicit IdentityProvider(const QString &profileDir);
    // `newName` is the display name given to an identity made by this provider;
    // `hasSavedServers` says whether servers were paired with an identity before.
    IdentityProvider(std::unique_ptr<IdentityKeyStore> store, QString newName = shellDeviceName(),
                     std::function<bool()> hasSavedServers = {});

    IdentityResult obtain();
    // True when obtain() failed because the identity is missing while saved servers exist; the
    // user may then choose createNew().
    bool isMissing();
    // The user's explicit choice: makes and stores a new identity when none is stored (an existing
    // one is never replaced), and makes it the result of obtain() from now on.
    IdentityResult createNew();

    // Whether the profile's saved list holds any server (the file exists and is not an empty list).
    static bool profileHasSavedServers(const QString &profileDir);

private:
    IdentityResult create(bool explicitChoice);

    std::unique_ptr<IdentityKeyStore> m_store;
    QString m_newName;
    std::function<bool()> m_hasSavedServers;
    bool m_missing = false;
    std::mutex m_mutex;
    std::optional<IdentityResult> m_result;
};

} // namespace ph::security
