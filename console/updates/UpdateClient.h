#pragma once
// The console's self-update over the network: reads latest.json from the release host, and for
// an install downloads the archive and its signature, verifies size, SHA-256 and the minisign
// signature, then hands the archive to the Installer. Every download has a size cap (the
// manifest's cap, the announced archive size, the signature's cap) and an inactivity deadline;
// redirects stay on the same origin. Nothing installed changes unless every check passed.

#include "updates/Manifest.h"
#include "updates/Minisign.h"

#include "protocol/Result.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace ph::updates {

class UpdateClient : public QObject {
    Q_OBJECT
public:
    struct Options {
        QUrl releaseHost;                // from resolveReleaseHost()
        std::optional<MinisignKey> key;  // the trusted release key
        QString runningVersion;          // "0.2.0"
        QString platform = currentPlatform();
        QString product = QStringLiteral("desktop"); // the folder of latest.json on the host
        QString installRoot;             // empty: this copy can't install (check still works)
        QString installRootError;        // why, shown when an install is asked for
        int transferTimeoutMs = 30000;   // longest wait without a byte
    };

    explicit UpdateClient(Options options, QObject *parent = nullptr);
    ~UpdateClient() override;

    // Nothing when the host offers no newer version; a failure carries its message.
    using CheckDone = std::function<void(Result<std::optional<ReleaseManifest>>)>;
    void check(CheckDone done);

    // The host's latest release whatever its version (the agent reports it as `latest`).
    void fetchManifest(std::function<void(Result<ReleaseManifest>)> done);

    // Downloads, verifies and installs `release`. Progress reports bytes of the archive: first
    // (0, size) at the start, then each received piece's length.
    using Started = std::function<void(std::optional<qint64> contentLength)>;
    using Progress = std::function<void(qint64 chunkLength)>;
    void install(const ReleaseManifest &release, Started started, Progress progress,
                 std::function<void(Status)> done);

    // The download and every check of install(), without installing: the verified archive is
    // left in `folder` and its path handed to done (the caller removes it).
    void downloadVerified(const ReleaseManifest &release, const QString &folder, Started started,
                          Progress progress, std::function<void(Result<QString>)> done);

    const Options &options() const { return m_options; }

private:
    void fetchSmall(const QUrl &url, qint64 cap, std::function<void(Result<QByteArray>)> done);
    QNetworkReply *get(const QUrl &url);

    Options m_options;
    QNetworkAccessManager *m_network;
    bool m_installing = false;
};

} // namespace ph::updates
