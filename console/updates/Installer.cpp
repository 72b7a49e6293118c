/*
 * Installs, switches and rolls back program versions using folders, two symlinks and a marker
 * file. install() unpacks beside the existing versions, renames the folder into place, writes the
 * marker, switches "current", then moves "previous" and prunes. After that either confirmStart()
 * drops the marker or rollback() uses it to find the way back. No state is cached between calls:
 * versions are read from the links each time, so the order of the steps on disk is what matters.
 */
#include "updates/Installer.h"

#include "updates/TarArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ph::updates {

namespace {

const QString kVersions = QStringLiteral("versions");
const QString kCurrent = QStringLiteral("current");
const QString kPrevious = QStringLiteral("previous");
const QString kPending = QStringLiteral("start-pending");

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

bool isPlainVersion(const QString &version)
{
    // The version becomes a folder name. A slash would reach into other folders, and a leading dot
    // would allow ".." or a clash with the ".incoming-" folders. "v1.2.3" passes and "../x"
    // doesn't.
    static const QRegularExpression pattern(QStringLiteral("^v?[0-9A-Za-z.+-]{1,64}$"));
    return pattern.match(version).hasMatch() && !version.startsWith(u'.');
}

QString randomSuffix()
{
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

Installer::Installer(QString root, QString program) : m_root(std::move(root)), m_program(std::move(program)) {}

Result<QString> Installer::findRoot(const QString &programPath)
{
    // programPath is the resolved executable: <root>/versions/<v>/bin/<name>.
    const QFileInfo exe(programPath);
    // Walks up while checking names: for /opt/p/versions/1.2/bin/x it passes bin, 1.2 (any name)
    // and versions, and ends at /opt/p. Each cdUp() changes `dir`, so the order of the conditions
    // matters.
    QDir dir = exe.absoluteDir(); // bin
    const bool inBin = dir.dirName() == QStringLiteral("bin") && dir.cdUp();
    const bool inVersion = inBin && dir.cdUp() && dir.dirName() == kVersions && dir.cdUp();
    if (!inVersion || !QFileInfo(dir.filePath(kCurrent)).isSymLink())
        return fail(QStringLiteral("This copy of Pulseharbor (%1) was not installed from a release "
                                   "archive, so it can't update itself.")
                        .arg(programPath));
    return dir.absolutePath();
}

QString Installer::currentProgram() const
{
    // Goes through the link, so the same path starts the new version after a switch.
    return QDir(m_root).filePath(kCurrent + u'/' + m_program);
}

QString Installer::linkedVersion(const QString &linkName) const
{
    // Reads only the link's text: the result is empty when there is no link, but a name doesn't
    // prove that the folder exists.
    const QString target = QFile::symLinkTarget(QDir(m_root).filePath(linkName));
    return target.isEmpty() ? QString() : QFileInfo(target).fileName();
}

QString Installer::currentVersion() const { return linkedVersion(kCurrent); }
QString Installer::previousVersion() const { return linkedVersion(kPrevious); }

Result<QString> Installer::downloadFolder() const
{
    const QString path = QDir(m_root).filePath(QStringLiteral(".downloads"));
    // mkpath() also succeeds for a folder that already exists, so write access is checked
    // separately.
    if (!QDir().mkpath(path) || ::access(QFile::encodeName(path).constData(), W_OK) != 0)
        return fail(QStringLiteral("The install folder %1 is not writable.").arg(m_root));
    return path;
}

Status Installer::pointLink(const QString &linkName, const QString &version)
{
    // A new link under a temporary name, then rename(2) over the old one: atomic on one file
    // system, so the name always points at a whole version.
    const QByteArray target = QFile::encodeName(kVersions + u'/' + version);
    const QString tmp = QDir(m_root).filePath(u'.' + linkName + u'-' + randomSuffix());
    const QByteArray tmpPath = QFile::encodeName(tmp);
    // The target is relative to the root, so the links keep working if the whole tree is moved.
    // symlink(2) refuses an existing name, and the random suffix keeps leftovers from getting in
    // the way.
    if (::symlink(target.constData(), tmpPath.constData()) != 0)
        return fail(QStringLiteral("Couldn't switch to %1: %2").arg(version, errnoText()));
    const QByteArray finalPath = QFile::encodeName(QDir(m_root).filePath(linkName));
    if (::rename(tmpPath.constData(), finalPath.constData()) != 0) {
        // Saved first because unlink() may overwrite errno.
        const QString why = errnoText();
        ::unlink(tmpPath.constData());
        return fail(QStringLiteral("Couldn't switch to %1: %2").arg(version, why));
    }
    return Ok{};
}

Status Installer::install(const QString &archivePath, const QString &version)
{
    if (!isPlainVersion(version))
        return fail(QStringLiteral("The release version \"%1\" can't name a folder.").arg(version));
    const QString running = currentVersion();
    if (running == version)
        return fail(QStringLiteral("Version %1 is already installed.").arg(version));

    QDir versions(QDir(m_root).filePath(kVersions));
    // Placed inside "versions" so that the later rename stays on one file system. prune()
    // recognises the prefix and leaves such folders alone.
    const QString incomingName = QStringLiteral(".incoming-") + version + u'-' + randomSuffix();
    if (!versions.mkdir(incomingName))
        return fail(QStringLiteral("The install folder %1 is not writable.").arg(versions.absolutePath()));
    const QString incoming = versions.filePath(incomingName);
    // Serves failures up to the rename into place. After that the files are under `finalPath`, and
    // the later failures remove that instead.
    const auto discard = [&](const QString &why) {
        QDir(incoming).removeRecursively();
        return fail(why);
    };

    if (auto unpacked = unpackTarGz(archivePath, incoming); !unpacked)
        return discard(unpacked.error());
    const QFileInfo program(QDir(incoming).filePath(m_program));
    // isFile() follows links, so a symlink has to be ruled out separately.
    if (!program.isFile() || program.isSymLink() || !program.isExecutable())
        return discard(QStringLiteral("The release archive has no %1.").arg(m_program));

    // A leftover folder of the same version (an earlier attempt that never became current) goes.
    const QString finalPath = versions.filePath(version);
    // exists() is false for a dangling link, hence the second test.
    if (QFileInfo::exists(finalPath) || QFileInfo(finalPath).isSymLink()) {
        if (previousVersion() == version)
            return discard(QStringLiteral("Version %1 is the one kept to go back to.").arg(version));
        // rename(2) can't replace a folder that isn't empty.
        QDir(finalPath).removeRecursively();
    }
    if (::rename(QFile::encodeName(incoming).constData(), QFile::encodeName(finalPath).constData()) != 0)
        return discard(QStringLiteral("Couldn't put version %1 in place: %2").arg(version, errnoText()));

    // The marker first: should the switch happen and the new version never start, it tells
    // what to go back to.
    QSaveFile marker(QDir(m_root).filePath(kPending));
    // QSaveFile puts the file in place only on commit(), so a half-written marker isn't left
    // behind. With no current version the line is empty, and rollback() ignores it.
    if (!marker.open(QIODevice::WriteOnly) || marker.write(running.toUtf8() + '\n') < 0 || !marker.commit()) {
        QDir(finalPath).removeRecursively();
        return fail(QStringLiteral("The install folder %1 is not writable.").arg(m_root));
    }
    if (auto switched = pointLink(kCurrent, version); !switched) {
        // The switch didn't happen, so a marker left here would wrongly report a pending start.
        QFile::remove(QDir(m_root).filePath(kPending));
        QDir(finalPath).removeRecursively();
        return switched;
    }
    if (!running.isEmpty())
        (void)pointLink(kPrevious, running); // losing only the way back is not a failed install
    // Has to follow both link changes, because it keeps what they name. Going from 1.2 to 1.3 with
    // 1.1 as previous, it removes 1.1 and keeps 1.2.
    prune();
    return Ok{};
}

Status Installer::rollback()
{
    // The link is the fallback and the marker wins: after a crash between the two link changes in
    // install(), "previous" still names an older version while the marker names the right one.
    QString back = previousVersion();
    QFile marker(QDir(m_root).filePath(kPending));
    if (marker.open(QIODevice::ReadOnly)) {
        const QString named = QString::fromUtf8(marker.read(256)).trimmed();
        if (isPlainVersion(named))
            back = named;
        marker.close();
    }
    // Checked before the switch so that "current" isn't pointed at a missing folder.
    if (back.isEmpty() || !QFileInfo(QDir(m_root).filePath(kVersions + u'/' + back)).isDir())
        return fail(QStringLiteral("There is no earlier version to go back to."));
    // Read before the switch, since afterwards "current" names the version gone back to.
    const QString failed = currentVersion();
    if (auto switched = pointLink(kCurrent, back); !switched)
        return switched;
    // Removed only after the switch succeeded, so a failed rollback can be tried again with the
    // same target.
    QFile::remove(QDir(m_root).filePath(kPending));
    // The two are equal if install() stopped after writing the marker but before switching.
    // Deleting then would remove the version in use.
    if (!failed.isEmpty() && failed != back)
        QDir(QDir(m_root).filePath(kVersions + u'/' + failed)).removeRecursively();
    return Ok{};
}

// From here on rollback() has only the "previous" link to go by.
bool Installer::confirmStart() { return QFile::remove(QDir(m_root).filePath(kPending)); }

bool Installer::isStartPending() const { return QFileInfo::exists(QDir(m_root).filePath(kPending)); }

void Installer::prune()
{
    const QString keep1 = currentVersion();
    const QString keep2 = previousVersion();
    QDir versions(QDir(m_root).filePath(kVersions));
    // Hidden is needed to list names that start with a dot, which are otherwise left out.
    const QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString &name : names)
        if (name != keep1 && name != keep2 && !name.startsWith(QStringLiteral(".incoming-")))
            QDir(versions.filePath(name)).removeRecursively();
    // Takes any archive still stored there with it; downloadFolder() creates the folder again when
    // needed.
    QDir(QDir(m_root).filePath(QStringLiteral(".downloads"))).removeRecursively();
}

} // namespace ph::updates
