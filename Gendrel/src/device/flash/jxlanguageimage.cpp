/*
 * Builds the table that heads a language image, finds and reads such tables in flash, and saves or
 * loads a client's language files. JXLanguageHeader fills a fixed-size table: the magic at its
 * start, a stamp, a file count and, per slot, a three-byte code, an offset and a size, while the
 * files themselves collect after it. lastHeaderOffset finds the last table in an area and
 * appendKnownCodes reads its codes back. JXLanguageImageFile saves an image to the file a client
 * names and reads package files up to a limit.
 */
#include "device/flash/jxlanguageimage.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>

#include <cstring>

#include "device/jxclient.h"
#include "jxlanguagemap.h"
#include "jxlog.h"
#include "util/ghboundedread.h"

namespace {

// The caller keeps offset + 4 within bytes.
void putU32(QByteArray& bytes, int offset, quint32 value)
{
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data() + offset));
}

} // namespace

JXLanguageHeader::JXLanguageHeader(StampRule rule)
    : m_rule(rule)
    , m_header(SIZE, '\0')
{
    putU32(m_header, 0, MAGIC);
}

bool JXLanguageHeader::add(const QByteArray& file)
{
    if (isFull() || file.size() < MIN_FILE_SIZE)
        return false;

    const quint32 stamp = qFromLittleEndian<quint32>(reinterpret_cast<const uchar*>(file.constData()));
    // StampOfLastFile writes every file's stamp, so the last one stays; otherwise the first
    // nonzero stamp stays: stamps 0, 7, 9 give 9 and 7 respectively.
    if (m_rule == StampOfLastFile || (!m_stampSet && stamp != 0)) {
        putU32(m_header, STAMP_OFFSET, stamp);
        m_stampSet = true;
    }

    const int slot = m_count;
    for (int i = 0; i < 3; ++i)
        m_header[CODES_OFFSET + 3 * slot + i] = file.at(4 + i);
    // Offsets count from the table's start: the first file sits at SIZE, the second at SIZE plus
    // the first's size.
    putU32(m_header, OFFSETS_OFFSET + 4 * slot, quint32(SIZE + m_data.size()));
    putU32(m_header, SIZES_OFFSET + 4 * slot, quint32(file.size()));
    m_data.append(file);
    m_header[COUNT_OFFSET] = char(++m_count);
    return true;
}

int JXLanguageHeader::lastHeaderOffset(const QByteArray& area)
{
    uchar magic[4];
    qToLittleEndian<quint32>(MAGIC, magic);
    const char* bytes = area.constData();
    // memrchr passes the erased stretches of a megabyte area at memory speed, where a compare per word took
    // milliseconds; a hit off the 4-byte grid sends the search on from the aligned word below it.
    int searched = area.size() - 3; // the bytes a table could start at
    // Returns 0 both when no table is found and when the table starts the area; an area under four
    // bytes searches nothing.
    while (searched > 0) {
        const void* hit = memrchr(bytes, magic[0], size_t(searched));
        if (!hit)
            return 0;
        const int offset = int(static_cast<const char*>(hit) - bytes);
        if (offset % 4 == 0 && std::memcmp(bytes + offset, magic, sizeof magic) == 0)
            return offset;
        // A hit at 10 sets searched to 9, so the next search still covers the aligned word at 8; a
        // mismatched hit at 8 sets it to 8.
        searched = offset % 4 == 0 ? offset : (offset & ~3) + 1;
    }
    return 0;
}

bool JXLanguageHeader::appendKnownCodes(const QByteArray& area, int offset, QStringList& codes)
{
    if (offset < 0 || offset > area.size() - SIZE)
        return false;
    for (int slot = 0; slot < MAX_FILES; ++slot) {
        const QByteArray raw = area.mid(offset + CODES_OFFSET + 3 * slot, 3);
        // A slot holding a NUL, or a code that JXLanguageMap has no name for, is left out.
        if (raw.contains('\0'))
            continue;
        const QString code = QString::fromLatin1(raw);
        if (!JXLanguageMap::nameOf(code).isEmpty())
            codes.append(code);
    }
    return true;
}

bool JXLanguageImageFile::isRequested(JXClient& client)
{
    return client.getValue(QStringLiteral("savelangeageimage"), QStringLiteral("0")) != QLatin1String("0");
}

bool JXLanguageImageFile::save(JXClient& client, const QByteArray& image)
{
    const QString path = client.getValue(QStringLiteral("savelangeageimagefile"), QString());
    if (path.isEmpty()) {
        JX_WARNING << "no file named by savelangeageimagefile, language image not saved";
        return false;
    }
    QSaveFile file(path);
    // QSaveFile replaces path only at commit, so a failed write leaves any earlier file as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size() || !file.commit()) {
        JX_WARNING << "Cannot open file for writing!" << path << file.errorString();
        return false;
    }
    return true;
}

bool JXLanguageImageFile::readPackageFile(const QString& path, qint64 limit, QByteArray& bytes, bool& tooLarge)
{
    tooLarge = false;
    // Nothing of a file that failed: what came before a read error is no file, and a caller may take what it holds.
    bytes.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        JX_WARNING << "can not read" << path << ":" << file.errorString();
        return false;
    }
    if (file.size() > limit) {
        tooLarge = true;
        return false;
    }
    const QByteArray read = readAtMost(file, limit);
    // The read is checked again, so a file whose size() understated it is still refused as too
    // large.
    if (read.size() > limit) {
        tooLarge = true;
        return false;
    }
    if (file.error() != QFileDevice::NoError) {
        JX_WARNING << "can not read" << path << ":" << file.errorString();
        return false;
    }
    bytes = read;
    return true;
}
