#pragma once
// Where the device identity is kept between runs. The record is written once, when the identity
// is made, and never changed. A store backed by the system secret service (Keychain on macOS, the
// freedesktop Secret Service on Linux) fits behind the same interface; the file store below is
// the fallback used when none runs.

#include "Crypto.h"

#include "protocol/Result.h"

#include <QString>

#include <optional>

namespace ph::security {

struct StoredIdentity {
    SigningKey key;
    QString name;
};

class IdentityKeyStore {
public:
    virtual ~IdentityKeyStore() = default;
    // The record "device": a value, nothing when the store has none yet, or a failure whose
    // message names what went wrong (the store cannot be opened or read, or the record is damaged).
    virtual Result<std::optional<StoredIdentity>> read() = 0;
    // Writes the record. A failure leaves no record behind.
    virtual Status write(const StoredIdentity &identity) = 0;
};

// The record as an owner-only (0600) JSON file in the profile folder, written atomically:
// {"v":1,"name":…,"publicKey":…,"seed":…}. The public key is kept next to the seed so a damaged
// file is recognised instead of quietly becoming another device.
class FileIdentityKeyStore : public IdentityKeyStore {
public:
    explicit FileIdentityKeyStore(QString profileDir);

    Result<std::optional<StoredIdentity>> read() override;
    Status write(const StoredIdentity &identity) override;

    QString filePath() const;
    static constexpr const char *kFileName = "pulseharbor-identity-device.json";

private:
    QString m_dir;
};

} // namespace ph::security
