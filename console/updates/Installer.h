#pragma once
// The installed layout that self-update maintains:
//
//   <root>/versions/<version>/bin/pulseharbor   one folder per installed version
//   <root>/current  -> versions/<version>       the version that starts
//   <root>/previous -> versions/<version>       the one before, kept to go back to
//   <root>/start-pending                        present from a switch until the new version
//                                               has started (holds the version to go back to)
//
// A new version is unpacked into a fresh folder beside the others and becomes current by one
// rename(2) of a new symlink over "current", so a crash at any moment leaves either the old or
// the new version whole. Every failure before that rename removes what it made and leaves the
// running version as it was.

#include "protocol/Result.h"

#include <QString>

namespace ph::updates {

inline const QString kProgramInVersion = QStringLiteral("bin/pulseharbor");

class Installer {
public:
    explicit Installer(QString root, QString program = kProgramInVersion);

    // The root of the layout that holds `programPath` (…/versions/<v>/bin/pulseharbor with a
    // "current" link beside "versions"), or an error saying this copy can't update itself.
    static Result<QString> findRoot(const QString &programPath);

    const QString &root() const { return m_root; }
    // <root>/current/bin/pulseharbor: what a restart starts.
    QString currentProgram() const;
    // The version "current" points to, or empty.
    QString currentVersion() const;
    QString previousVersion() const;

    // Where downloads wait until they are verified (created on demand; same file system).
    Result<QString> downloadFolder() const;

    // Unpacks a verified archive as `version` and makes it current; the version that was current
    // becomes previous and a start-pending marker names it.
    Status install(const QString &archivePath, const QString &version);

    // Makes `previous` current again (after a failed start).
    Status rollback();
    // The new version started: drops the marker. True when there was one.
    bool confirmStart();
    bool isStartPending() const;
    // Removes version folders that are neither current nor previous.
    void prune();

private:
    Status pointLink(const QString &linkName, const QString &version);
    QString linkedVersion(const QString &linkName) const;

    QString m_root;
    QString m_program;
};

} // namespace ph::updates
