/*
 * Unpacks a gzip-compressed tar archive into a folder in one forward pass, without holding it in
 * memory. GzipStream delivers the inflated bytes, and unpackTarGz reads a header block, checks it,
 * creates the folder, link or file, and moves on until two zero blocks end the archive. Names and
 * link targets are checked before anything is created for them. An error stops at once and leaves
 * the entries already written in place, so the caller has to deal with a partly filled destDir.
 */
#include "updates/TarArchive.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ph::updates {

namespace {

// Tar works in units of 512 bytes: a header fills one block, and file content is padded to whole
// blocks.
constexpr int kBlock = 512;

// Reads the inflated stream of a gzip file in exact-size pieces.
class GzipStream {
public:
    explicit GzipStream(QFile &file) : m_file(file)
    {
        // zlib reads the allocator fields during init; zero means its default allocator.
        std::memset(&m_z, 0, sizeof m_z);
        // 15 is the largest window, and adding 16 makes zlib expect a gzip header and refuse other
        // wrappers.
        m_ready = inflateInit2(&m_z, 15 + 16) == Z_OK;
    }
    ~GzipStream()
    {
        if (m_ready)
            inflateEnd(&m_z);
    }
    // zlib's internal state is tied to this one z_stream, and a copy would make inflateEnd free it
    // twice.
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;

    // Fills exactly n bytes; false at a premature end or corrupt data.
    bool read(char *out, size_t n)
    {
        if (!m_ready)
            return false;
        m_z.next_out = reinterpret_cast<Bytef *>(out);
        m_z.avail_out = uInt(n);
        while (m_z.avail_out > 0) {
            // Input left over from the previous call is used up before the file is read again,
            // which is why m_in and m_z live in the object.
            if (m_z.avail_in == 0) {
                const qint64 got = m_file.read(m_in, sizeof m_in);
                if (got <= 0)
                    return false;
                m_z.next_in = reinterpret_cast<Bytef *>(m_in);
                m_z.avail_in = uInt(got);
            }
            const int rc = inflate(&m_z, Z_NO_FLUSH);
            // The end of the stream is fine when it falls on the last byte asked for; with output
            // still missing the data is too short.
            if (rc == Z_STREAM_END && m_z.avail_out > 0)
                return false;
            if (rc != Z_OK && rc != Z_STREAM_END)
                return false;
        }
        return true;
    }

private:
    QFile &m_file;
    z_stream m_z;
    bool m_ready = false;
    char m_in[1 << 16];
};

// Reads a numeric header field: optional leading spaces or NULs, octal digits, then only spaces or
// NULs. "0000644" gives 6*64 + 4*8 + 4 = 420. A field without digits or with any other byte gives
// nullopt, which includes the binary size form some tar programs use for huge files.
std::optional<qint64> octal(const char *field, int length)
{
    qint64 value = 0;
    int i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\0'))
        ++i;
    bool any = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        // The limit is 2^60 - 1, the largest value for which value * 8 + 7 still fits in a qint64.
        if (value > (std::numeric_limits<qint64>::max() >> 3))
            return std::nullopt;
        value = value * 8 + (field[i] - '0');
        any = true;
    }
    for (; i < length; ++i)
        if (field[i] != ' ' && field[i] != '\0')
            return std::nullopt;
    if (!any)
        return std::nullopt;
    return value;
}

// A field that is filled completely has no terminating NUL, so the search stops at the field's
// length.
QByteArray cString(const char *field, int length)
{
    return QByteArray(field, int(strnlen(field, size_t(length))));
}

// A relative name made only of plain components ("a/b/c"); leading "./" and a trailing "/" are
// dropped. Empty when the name is unsafe.
QString safeRelativeName(const QByteArray &raw)
{
    QString name = QString::fromUtf8(raw);
    while (name.startsWith(QStringLiteral("./")))
        name.remove(0, 2);
    while (name.endsWith(u'/'))
        name.chop(1);
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
        return {};
    // Whole components are compared, so "..a" is a valid name, while "a//b" and "a/../b" are
    // refused, even though the second would stay inside.
    const QStringList parts = name.split(u'/');
    for (const QString &part : parts)
        if (part.isEmpty() || part == QStringLiteral(".") || part == QStringLiteral(".."))
            return {};
    return name;
}

// A relative target without ".." names something at or below the link's own folder. The rule is
// stricter than staying inside destDir: "../lib/x.so" in "bin" is refused too.
bool isSafeLinkTarget(const QByteArray &raw)
{
    const QString target = QString::fromUtf8(raw);
    if (target.isEmpty() || target.startsWith(u'/'))
        return false;
    const QStringList parts = target.split(u'/');
    for (const QString &part : parts)
        if (part == QStringLiteral(".."))
            return false;
    return true;
}

bool makeParents(const QString &root, const QString &relative)
{
    const int slash = relative.lastIndexOf(u'/');
    // A name without "/" has no parent to create, so destDir must already exist for files and
    // links at the top level.
    return slash < 0 || QDir(root).mkpath(relative.left(slash));
}

} // namespace

Status unpackTarGz(const QString &archivePath, const QString &destDir, UnpackLimits limits)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Couldn't open the release archive: %1").arg(file.errorString()));
    GzipStream in(file);
    const auto bad = [](const QString &why) {
        return fail(QStringLiteral("The release archive is refused: %1.").arg(why));
    };

    qint64 total = 0;
    int entries = 0;
    int zeroBlocks = 0;
    char header[kBlock];
    for (;;) {
        // An archive cut off before its end marker fails here, even when every entry was complete.
        if (!in.read(header, kBlock))
            return bad(QStringLiteral("it ends early or is damaged"));
        // One zero block alone is skipped, and the next header resets the count; two in a row end
        // the archive, and nothing after them is read.
        if (std::all_of(header, header + kBlock, [](char c) { return c == 0; })) {
            if (++zeroBlocks == 2)
                break;
            continue;
        }
        zeroBlocks = 0;
        if (++entries > limits.maxEntries)
            return bad(QStringLiteral("it has too many entries"));

        // Header checksum: the sum of all bytes with the checksum field read as spaces.
        const auto stored = octal(header + 148, 8);
        // The eight checksum bytes count as spaces and add 8 * 32 = 256. The others go through
        // unsigned char, since a plain char may be negative. The largest sum, 512 * 255, fits
        // easily.
        unsigned sum = 0;
        for (int i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? unsigned(' ') : unsigned(static_cast<unsigned char>(header[i]));
        if (!stored || *stored != qint64(sum))
            return bad(QStringLiteral("a header is damaged"));

        QByteArray rawName = cString(header, 100);
        // The ustar format puts the front part of a long path in a separate field: prefix "a/b"
        // and name "c" make "a/b/c". The name check below has to see the joined path.
        if (std::memcmp(header + 257, "ustar", 5) == 0) {
            const QByteArray prefix = cString(header + 345, 155);
            if (!prefix.isEmpty())
                rawName = prefix + '/' + rawName;
        }
        const char type = header[156];
        const auto size = octal(header + 124, 12);
        const auto mode = octal(header + 100, 8);
        if (!size || !mode)
            return bad(QStringLiteral("a header is damaged"));
        // safeRelativeName returns an empty name for both spellings, so without this step archives
        // packed from "." would be refused.
        if (type == '5' && (rawName == "." || rawName == "./"))
            continue; // the archive's own top folder: that is destDir
        const QString name = safeRelativeName(rawName);
        if (name.isEmpty())
            return bad(QStringLiteral("\"%1\" points outside its folder").arg(QString::fromUtf8(rawName)));
        const QString target = QDir(destDir).filePath(name);
        // Drops setuid, setgid, sticky and the write bits for group and others: 04755 becomes 0755
        // and 0664 becomes 0644.
        const mode_t perms = mode_t(*mode) & 0755;

        if (type == '5') {
            // Content after a folder header would be read as the next header, so a folder must
            // have size 0. mkpath accepts an existing folder, so an entry may follow files that
            // already created it. The mode below keeps 0700 so that later entries can still be
            // written inside.
            if (*size != 0 || !QDir(destDir).mkpath(name))
                return bad(QStringLiteral("couldn't create the folder %1").arg(name));
            ::chmod(QFile::encodeName(target).constData(), perms | 0700);
        } else if (type == '2') {
            const QByteArray link = cString(header + 157, 100);
            if (!isSafeLinkTarget(link))
                return bad(QStringLiteral("the link %1 points outside its folder").arg(name));
            // symlink() fails when the name already exists, so a link cannot replace an earlier
            // entry.
            if (!makeParents(destDir, name)
                || ::symlink(link.constData(), QFile::encodeName(target).constData()) != 0)
                return bad(QStringLiteral("couldn't create the link %1: %2")
                               .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
        } else if (type == '0' || type == '\0') {
            // Counts the size the header claims before anything is written, so an oversized entry
            // costs no disk space. Reaching maxBytes exactly is allowed.
            total += *size;
            if (total > limits.maxBytes)
                return bad(QStringLiteral("it unpacks to more than the size allowed"));
            if (!makeParents(destDir, name))
                return bad(QStringLiteral("couldn't create the folder for %1").arg(name));
            // O_EXCL | O_NOFOLLOW: never write through a link or over an earlier entry.
            const int fd = ::open(QFile::encodeName(target).constData(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms | 0600);
            if (fd < 0)
                return bad(QStringLiteral("couldn't write %1: %2")
                               .arg(name, QString::fromLocal8Bit(std::strerror(errno))));
            qint64 left = *size;
            char buffer[kBlock * 64];
            bool ok = true;
            bool truncated = false;
            while (left > 0 && ok) {
                // Reads whole blocks, at most 32 KiB at a time, so that the stream stands at the
                // next header afterwards. For 1000 bytes, (1000 + 511) / 512 gives 2 blocks: 1024
                // bytes are read, 1000 written and 24 bytes of padding dropped.
                const qint64 blocks = std::min<qint64>((left + kBlock - 1) / kBlock, 64);
                ok = in.read(buffer, size_t(blocks * kBlock));
                // Keeps a damaged archive apart from a failed write, as the two get different
                // messages.
                truncated = !ok;
                const qint64 useful = std::min<qint64>(left, blocks * kBlock);
                for (qint64 done = 0; ok && done < useful;) {
                    const ssize_t w = ::write(fd, buffer + done, size_t(useful - done));
                    // An interrupted write is tried again from the same position. A result of 0
                    // counts as a failure, so the loop cannot spin without progress.
                    if (w < 0 && errno == EINTR)
                        continue;
                    ok = w > 0;
                    done += w > 0 ? w : 0;
                }
                left -= useful;
            }
            // open() applies the umask and was given extra owner bits, so the final mode is set
            // here. fsync brings write errors out before the file counts as unpacked.
            if (ok)
                ok = ::fchmod(fd, perms) == 0 && ::fsync(fd) == 0;
            // close() may change errno, and the message below needs the value from the failed
            // step.
            const int savedErrno = errno;
            ::close(fd);
            if (truncated)
                return bad(QStringLiteral("it ends early or is damaged"));
            if (!ok)
                return bad(QStringLiteral("couldn't write %1 (%2)")
                               .arg(name, QString::fromLocal8Bit(std::strerror(savedErrno))));
        } else {
            // Hard links, devices and the extension headers for long names end up here too, so a
            // release has to be packed without them.
            return bad(QStringLiteral("%1 is not a plain file, folder or link").arg(name));
        }
    }
    // Two zero blocks at the very start form a well-formed archive with nothing in it, which is no
    // usable release.
    if (entries == 0)
        return bad(QStringLiteral("it is empty"));
    return Ok{};
}

} // namespace ph::updates
