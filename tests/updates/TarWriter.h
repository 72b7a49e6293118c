/*
 * Builds an archive in memory: each call appends a 512-byte header, then the body if there is one,
 * filled up to a whole block. The calls return the writer and can be chained, and their order is
 * the order of the entries. The closing blocks are added to a copy, so more entries can follow
 * after the bytes were taken.
 */
#pragma once
// Writes small ustar archives, gzip-compressed, with whatever names and link targets a test asks
// for, including the hostile ones a real tar would refuse to make.

#include <QByteArray>
#include <QFile>

#include <zlib.h>

#include <cstring>

namespace ph::test {

class TarWriter {
public:
    TarWriter &file(const QByteArray &name, const QByteArray &body, int mode = 0644)
    {
        entry(name, '0', body.size(), mode, {});
        m_data += body;
        pad();
        return *this;
    }
    TarWriter &dir(const QByteArray &name) { entry(name, '5', 0, 0755, {}); return *this; }
    TarWriter &symlink(const QByteArray &name, const QByteArray &target)
    {
        entry(name, '2', 0, 0777, target);
        return *this;
    }
    TarWriter &hardlink(const QByteArray &name, const QByteArray &target)
    {
        entry(name, '1', 0, 0644, target);
        return *this;
    }
    // The tar bytes with the two closing zero blocks.
    QByteArray tar() const { return m_data + QByteArray(1024, '\0'); }
    QByteArray gzip() const { return compress(tar()); }
    bool save(const QString &path) const
    {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(gzip()) >= 0;
    }

    static QByteArray compress(const QByteArray &raw)
    {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        // 15 window bits plus 16 make zlib write a gzip header and trailer.
        deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        // With room for the worst case, one deflate call with Z_FINISH can take the whole input.
        QByteArray out(int(deflateBound(&z, uLong(raw.size()))) + 64, '\0');
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
        z.avail_in = uInt(raw.size());
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        deflate(&z, Z_FINISH);
        out.resize(int(z.total_out));
        deflateEnd(&z);
        return out;
    }

private:
    void entry(const QByteArray &name, char type, qint64 size, int mode, const QByteArray &link)
    {
        char h[512];
        std::memset(h, 0, sizeof h);
        // The name field has 100 bytes; a name that fills it has no closing zero.
        std::memcpy(h, name.constData(), size_t(std::min<qsizetype>(name.size(), 100)));
        std::snprintf(h + 100, 8, "%07o", mode);
        std::snprintf(h + 108, 8, "%07o", 0);
        std::snprintf(h + 116, 8, "%07o", 0);
        std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
        std::snprintf(h + 136, 12, "%011o", 0);
        h[156] = type;
        std::memcpy(h + 157, link.constData(), size_t(std::min<qsizetype>(link.size(), 100)));
        std::memcpy(h + 257, "ustar", 6);
        std::memcpy(h + 263, "00", 2);
        // The checksum counts its own eight bytes as spaces, so they are set before summing and
        // written over afterwards.
        std::memset(h + 148, ' ', 8);
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        std::snprintf(h + 148, 8, "%06o", sum);
        m_data.append(h, 512);
    }
    void pad()
    {
        // A body of 5000 bytes ends 392 bytes into a block, so 120 zeros follow; a full block gets
        // none.
        if (const auto rest = m_data.size() % 512)
            m_data.append(QByteArray(512 - rest, '\0'));
    }
    QByteArray m_data;
};

} // namespace ph::test
