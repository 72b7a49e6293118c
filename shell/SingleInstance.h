#pragma once
// Only one copy of the shell runs per user and profile. The first copy holds a lock file and
// listens on a local socket, both in the user's runtime folder (owner-only); a later copy finds
// the lock taken, asks the running copy to raise its window and ends. Of its arguments only a
// pairing or invite link is passed on, which the running copy then opens.

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

namespace ph::shell {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        Primary,   // this copy runs the application
        Secondary, // another copy runs and was asked to raise its window: end now
        Unreachable, // another copy holds the lock but did not take the request
    };

    // runtimeDir: the user's private runtime folder; key: names this copy's lock and socket.
    SingleInstance(const QString &runtimeDir, const QString &key, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the lock and starts listening, or hands the raise request to the running copy,
    // waiting up to connectTimeoutMs for it to listen (it may be starting up right now). With
    // raiseRunningCopy false, a running copy is only detected (Secondary) and left alone.
    // A non-empty `link` (one line, at most kMaxLinkBytes of UTF-8) goes along with the request.
    Role start(int connectTimeoutMs = 3000, bool raiseRunningCopy = true, const QString &link = {});

    static constexpr qint64 kMaxLinkBytes = 256 * 1024;
    // True for the links a second copy passes on: "#/pair?…" and "#/invite?…" (also at the end
    // of a full address).
    static bool isForwardedLink(const QString &argument);

    // Stops listening and frees the lock, so a copy started next becomes the primary one
    // (used by restart, which starts the new copy before this one has ended).
    void release();

    QString socketPath() const { return m_socketPath; }
    QString lockPath() const { return m_lockPath; }

    // A stable, file-name-safe key for one profile folder (the same folder always maps to the
    // same key, whichever way it was spelled on the command line).
    static QString keyForProfile(const QString &profileDir);

Q_SIGNALS:
    // A second copy was started: the running copy should raise its window.
    void raiseRequested();
    // A second copy was started with a pairing or invite link (after raiseRequested).
    void linkReceived(const QString &link);

private:
    void onNewConnection();
    bool sendRaise(int connectTimeoutMs, const QString &link);

    QString m_socketPath;
    QString m_lockPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};

} // namespace ph::shell
