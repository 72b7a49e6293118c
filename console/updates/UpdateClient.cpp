/*
 * Runs a self-update as a chain of network callbacks. check() reads the manifest and compares
 * versions, and install() passes a release through downloadVerified() to the Installer. The
 * signature is fetched into memory first, then the archive is streamed to a ".part" file, and
 * size, SHA-256, signature and the signed file name are checked in that order. Functions return
 * before their network work ends, so state shared by a reply's handlers lives in shared_ptrs and
 * results arrive through done. Refusals made before the first request call done at once, inside
 * the call itself.
 */
#include "updates/UpdateClient.h"

#include "updates/Installer.h"
#include "updates/ReleaseHost.h"
#include "updates/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

namespace ph::updates {

namespace {

// An HTTP status of 400 or more is tested first because Qt also sets a reply error for it, and the
// number tells the user more. Without a response the attribute is invalid, toInt() gives 0, and
// the reply's own error decides the text.
QString networkError(QNetworkReply *reply, const QUrl &url)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400)
        return QStringLiteral("The release host answered %1 for %2.").arg(status).arg(url.toDisplayString());
    // A transfer timeout can surface as a cancelled operation, so both codes read as a timeout.
    // Callers that abort on purpose must therefore look at their own flag before asking for this
    // text.
    if (reply->error() == QNetworkReply::OperationCanceledError
        || reply->error() == QNetworkReply::TimeoutError)
        return QStringLiteral("The release host did not answer in time.");
    return QStringLiteral("Couldn't reach the release host: %1").arg(reply->errorString());
}

} // namespace

UpdateClient::UpdateClient(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_network(new QNetworkAccessManager(this))
{
}

UpdateClient::~UpdateClient() = default;

QNetworkReply *UpdateClient::get(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::SameOriginRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    // Counts time without any transfer, not the total, so a slow but steady archive download is
    // not cut off.
    request.setTransferTimeout(m_options.transferTimeoutMs);
    request.setRawHeader("Cache-Control", "no-cache");
    return m_network->get(request);
}

// Collects a small file in memory and gives done either the whole body or an error. The finished
// handler has the client as its context, so done is not called once the client is destroyed.
void UpdateClient::fetchSmall(const QUrl &url, qint64 cap,
                              std::function<void(Result<QByteArray>)> done)
{
    QNetworkReply *reply = get(url);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    // The flag is set before abort() because the abort leads to the finished handler, which would
    // otherwise report a timeout instead of the size.
    const auto overCap = [reply, tooLarge] {
        *tooLarge = true;
        reply->abort();
    };
    // Refuses early when the server declares its length. A response without Content-Length passes
    // here and is held to the cap by the byte count below.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, cap, overCap] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > cap)
            overCap();
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, body, cap, overCap] {
        // Asks for at most one byte beyond the cap, which is enough to prove an overrun without
        // buffering the rest. With a cap of 1000 and 990 bytes held it reads up to 11, and a size
        // of 1001 trips the test.
        body->append(reply->read(cap + 1 - body->size()));
        if (body->size() > cap)
            overCap();
    });
    connect(reply, &QNetworkReply::finished, this, [reply, body, tooLarge, url, cap, done] {
        reply->deleteLater();
        if (*tooLarge)
            return done(fail(QStringLiteral("%1 is larger than allowed.").arg(url.fileName())));
        if (reply->error() != QNetworkReply::NoError)
            return done(fail(networkError(reply, url)));
        // Picks up whatever is still buffered in the reply, under the same limit, so the cap is
        // tested again before the body is handed over.
        body->append(reply->read(cap + 1 - body->size()));
        if (body->size() > cap)
            return done(fail(QStringLiteral("%1 is larger than allowed.").arg(url.fileName())));
        done(*body);
    });
}

void UpdateClient::fetchManifest(std::function<void(Result<ReleaseManifest>)> done)
{
    const QUrl url = manifestUrl(m_options.releaseHost, m_options.product);
    fetchSmall(url, kManifestCap, [this, done](Result<QByteArray> body) {
        if (!body)
            return done(fail(body.error()));
        done(parseManifest(*body, m_options.platform, m_options.releaseHost));
    });
}

void UpdateClient::check(CheckDone done)
{
    fetchManifest([this, done](Result<ReleaseManifest> manifest) {
        if (!manifest)
            return done(fail(manifest.error()));
        // No newer version counts as success with an empty optional, so callers can tell it apart
        // from a failed check.
        if (!isNewerVersion(manifest->version, m_options.runningVersion))
            return done(std::optional<ReleaseManifest>());
        done(std::optional<ReleaseManifest>(std::move(manifest).value()));
    });
}

void UpdateClient::install(const ReleaseManifest &release, Started started, Progress progress,
                           std::function<void(Status)> done)
{
    if (m_installing)
        return done(fail(QStringLiteral("An update is already being installed.")));
    if (m_options.installRoot.isEmpty())
        return done(fail(m_options.installRootError.isEmpty()
                             ? QStringLiteral("This copy of Pulseharbor can't update itself.")
                             : m_options.installRootError));
    const Installer installer(m_options.installRoot);
    const auto folder = installer.downloadFolder();
    if (!folder)
        return done(fail(folder.error()));
    // Set before the call because downloadVerified() may refuse at once and run the callback
    // inside it. Set afterwards, the flag would stay true and block later installs.
    m_installing = true;
    downloadVerified(release, *folder, std::move(started), std::move(progress),
                     [this, release, done](Result<QString> archive) {
                         // Cleared before any outcome is reported, so done may start another
                         // install straight away.
                         m_installing = false;
                         if (!archive)
                             return done(fail(archive.error()));
                         Installer target(m_options.installRoot);
                         Status installed = target.install(*archive, release.version);
                         // downloadVerified() leaves a verified archive to its caller, so it is
                         // removed here whether or not the installation worked. After a failed
                         // download there is no path to remove.
                         QFile::remove(*archive);
                         done(std::move(installed));
                     });
}

void UpdateClient::downloadVerified(const ReleaseManifest &release, const QString &folder,
                                    Started started, Progress progress,
                                    std::function<void(Result<QString>)> done)
{
    const auto finish = [done](Result<QString> r) { done(std::move(r)); };
    if (!m_options.key)
        return done(fail(QStringLiteral("This build has no release key, so it can't verify updates.")));
    // Tested here as well as in check(), since a caller can pass any release. An equal or older
    // version is refused before anything is requested.
    if (!isNewerVersion(release.version, m_options.runningVersion))
        return done(fail(QStringLiteral("%1 is not newer than the running %2.")
                             .arg(release.version, m_options.runningVersion)));
    if (!isOnReleaseHost(release.archive.url, m_options.releaseHost))
        return done(fail(QStringLiteral("The release archive is not on the release host.")));

    // The signature first: it is small, and without it nothing else is worth downloading.
    QUrl sigUrl = release.archive.url;
    // Extends only the path, so a query in the archive URL stays behind it: "/a/x.tar.gz?k=1"
    // becomes "/a/x.tar.gz.minisig?k=1".
    sigUrl.setPath(sigUrl.path() + QStringLiteral(".minisig"));
    // Captures by value, which copies the release and folder behind the reference parameters. The
    // caller's objects may be gone when the reply arrives.
    fetchSmall(sigUrl, kSignatureCap, [=, this](Result<QByteArray> signature) {
        if (!signature)
            return finish(fail(signature.error()));
        // Only the last segment of the URL path is used, so "/desktop/x.tar.gz" is saved as
        // "x.tar.gz.part" in the folder. Truncate drops what an earlier attempt left under that
        // name.
        const QString path = QDir(folder).filePath(QFileInfo(release.archive.url.path()).fileName()
                                                   + QStringLiteral(".part"));
        auto file = std::make_shared<QFile>(path);
        if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
            return finish(fail(QStringLiteral("The folder %1 is not writable.").arg(folder)));
        QNetworkReply *reply = get(release.archive.url);
        auto received = std::make_shared<qint64>(0);
        auto problem = std::make_shared<QString>();
        const qint64 announced = release.archive.size;
        started(announced);
        connect(reply, &QNetworkReply::readyRead, reply, [=] {
            while (reply->bytesAvailable() > 0 && problem->isEmpty()) {
                const QByteArray piece = reply->read(1 << 16);
                *received += piece.size();
                // Tested before the write, so the file does not grow past the announced size. With
                // 100000 announced, pieces of 65536 and 34464 bytes fit exactly, and one more byte
                // stops the download.
                if (*received > announced) {
                    *problem = QStringLiteral("The release archive is larger than announced.");
                    reply->abort();
                    return;
                }
                if (file->write(piece) != piece.size()) {
                    *problem = QStringLiteral("Couldn't save the download (is the disk full?): %1")
                                   .arg(file->errorString());
                    reply->abort();
                    return;
                }
                progress(piece.size());
            }
        });
        connect(reply, &QNetworkReply::finished, this, [=, this] {
            reply->deleteLater();
            // Writes are buffered, so a full disk may show only at this flush. The file is closed
            // before it is hashed or removed by path.
            const bool flushed = file->flush();
            file->close();
            const auto abandon = [&](const QString &why) {
                QFile::remove(path);
                finish(fail(why));
            };
            // Comes before the reply error, because the handler's own abort also leaves a
            // cancelled error there and would be reported as a timeout.
            if (!problem->isEmpty())
                return abandon(*problem);
            if (reply->error() != QNetworkReply::NoError)
                return abandon(networkError(reply, release.archive.url));
            if (!flushed)
                return abandon(QStringLiteral("Couldn't save the download (is the disk full?)."));
            if (*received != announced)
                return abandon(QStringLiteral("The release archive is %1 bytes, not the %2 announced.")
                                   .arg(*received)
                                   .arg(announced));
            // Hashes the file as saved rather than the stream, so the checks cover the bytes the
            // Installer will be given.
            const auto digests = digestFile(path, announced);
            if (!digests)
                return abandon(digests.error());
            if (digests->sha256 != release.archive.sha256)
                return abandon(QStringLiteral("The release archive's SHA-256 does not match the manifest."));
            const auto comment = verifyMinisign(*m_options.key, *signature, digests->blake2b512);
            if (!comment)
                return abandon(comment.error());
            // The trusted comment names the archive it was made for, so an old signed archive
            // can't be passed off under a newer name.
            const QByteArray expected = "file:" + QFileInfo(release.archive.url.path()).fileName().toUtf8();
            // Compares whole words, split at tabs or at spaces, so "file:x.tar.gz.old" does not
            // pass for "file:x.tar.gz".
            const QList<QByteArray> words = comment->split('\t');
            if (!words.contains(expected) && !comment->split(' ').contains(expected))
                return abandon(QStringLiteral("The release signature was made for another file."));
            finish(path);
        });
    });
}

} // namespace ph::updates
