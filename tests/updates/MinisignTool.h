/*
 * Runs the minisign command found on the path and wraps a key pair made with it. A ReleaseKey
 * holds only two file paths, so the folder has to stay in place as long as the key is used for
 * reading or signing.
 */
#pragma once
// The real minisign program, for throwaway release keys made and used at test time.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace ph::test {

// True only when the program ended normally within 30 seconds with exit code 0. The output is
// filled in for a failed exit too, but not after a timeout.
inline bool runMinisign(const QStringList &args, QByteArray *output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("minisign"), args);
    if (!p.waitForFinished(30000))
        return false;
    if (output)
        *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

struct ReleaseKey {
    QString publicFile;
    QString secretFile;
    QByteArray publicText() const
    {
        QFile f(publicFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Makes a password-less key pair in `dir` under `name`.
    static ReleaseKey make(const QString &dir, const QString &name)
    {
        ReleaseKey k{QDir(dir).filePath(name + QStringLiteral(".pub")),
                     QDir(dir).filePath(name + QStringLiteral(".key"))};
        runMinisign({QStringLiteral("-G"), QStringLiteral("-W"), QStringLiteral("-p"), k.publicFile,
                     QStringLiteral("-s"), k.secretFile});
        return k;
    }
    // Writes file + ".minisig".
    bool sign(const QString &file, const QString &trustedComment, bool legacy = false) const
    {
        QStringList args{QStringLiteral("-S"), QStringLiteral("-s"), secretFile, QStringLiteral("-m"), file,
                         QStringLiteral("-t"), trustedComment};
        if (legacy)
            args << QStringLiteral("-l");
        // An older signature goes first, so a failed run can't leave one that looks new.
        QFile::remove(file + QStringLiteral(".minisig"));
        return runMinisign(args);
    }
};

} // namespace ph::test
