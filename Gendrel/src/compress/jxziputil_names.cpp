// JXZipUtil's names: an entry's name decoded (UTF-8 or code page 437), a name written with the flag that says which,
// and the checks every name of an archive passes before anything of it is unpacked.

#include "compress/jxziputil.h"
#include "compress/jxziputil_unpack_p.h"

#include "device/volume/jxdevicevolume.h"

#include <QDir>

#include <quazip.h>

namespace {


// The longest file name, in bytes of the computer's encoding, the computer's volumes and the devices' FAT take.
constexpr int kMaxFileNameBytes = 255;

// General purpose flag bit 11: the entry's name (and comment) are UTF-8.
constexpr quint32 kUtf8NameFlag = 1u << 11;

// Code page 437, the characters of bytes 0x80 to 0xFF; the bytes below are ASCII.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, // 0x88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, // 0x98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, // 0xA8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, // 0xD8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, // 0xE8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0, // 0xF8
};

// Why an entry name may not be unpacked, or an empty text when it may. Such a
// name could land outside the destination here or on another system.
QString unsafeNameReason(const QString& name, const QString& destinationPrefix)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    // The system ends a name at a zero byte, so another name than the one
    // checked here would be written.
    if (name.contains(QChar(0)))
        return QStringLiteral("zero byte in name");
    // Written in the computer's encoding for file names, a character it lacks would become another ("?"), and two
    // names one file.
    if (QFile::decodeName(QFile::encodeName(name)) != name)
        return QStringLiteral("a name the computer's file names cannot hold");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("absolute path");
    if (name.contains(QLatin1Char('\\')))
        return QStringLiteral("backslash in path");
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).unicode() < 128 && name.at(0).isLetter())
        return QStringLiteral("drive prefix");
    const QStringList parts = name.split(QLatin1Char('/'));
    if (parts.contains(QStringLiteral("..")))
        return QStringLiteral("parent folder component");
    // Found out only where it is written, after the entries before it, a name longer than a file name may be.
    for (const QString& part : parts) {
        if (QFile::encodeName(part).size() > kMaxFileNameBytes)
            return QStringLiteral("a name of more than %1 bytes").arg(kMaxFileNameBytes);
    }
    if (!QDir::cleanPath(destinationPrefix + name).startsWith(destinationPrefix))
        return QStringLiteral("not below the destination");
    return QString();
}

} // namespace

namespace JXZipUnpack {

bool isFolderEntry(const QString& name)
{
    return name.endsWith(QLatin1Char('/'));
}

bool checkEntries(const QVector<ArchiveEntry>& entries, const QString& destination, QSet<QString>& namedPaths)
{
    QString destinationPrefix = QDir::cleanPath(QDir(destination).absolutePath());
    if (!destinationPrefix.endsWith(QLatin1Char('/')))
        destinationPrefix += QLatin1Char('/');

    QSet<QString> filePaths;
    QSet<QString> fileNames; // by their FAT keys
    QSet<QString> folderPaths;
    for (const ArchiveEntry& entry : entries) {
        const QString reason = unsafeNameReason(entry.name, destinationPrefix);
        if (!reason.isEmpty()) {
            JX_WARNING << "refusing archive, entry" << entry.name << ":" << reason;
            return false;
        }
        if (entry.isEncrypted()) {
            JX_WARNING << "refusing archive, entry" << entry.name << "is encrypted";
            return false;
        }
        if (entry.info.compression_method != 0 && entry.info.compression_method != Z_DEFLATED) {
            JX_WARNING << "refusing archive, entry" << entry.name << "uses compression method"
                       << entry.info.compression_method;
            return false;
        }
        const QString path = QDir::cleanPath(entry.name);
        if (isFolderEntry(entry.name)) {
            folderPaths.insert(path);
        } else if (!fileNames.contains(JXDeviceVolume::nameKey(path))) {
            filePaths.insert(path);
            fileNames.insert(JXDeviceVolume::nameKey(path));
        } else {
            // The later entry would be written over the earlier one on the device's FAT volume, which finds a name
            // whatever the case of its ASCII letters and drops the dots and spaces that end it.
            JX_WARNING << "refusing archive, entry" << entry.name << "names a file another entry names";
            return false;
        }
        for (int slash = path.indexOf(QLatin1Char('/')); slash >= 0; slash = path.indexOf(QLatin1Char('/'), slash + 1))
            folderPaths.insert(path.left(slash));
    }
    // A file that is also a folder of another entry cannot both be written; it
    // is also how a link entry would be followed by a later entry.
    for (const QString& path : qAsConst(filePaths)) {
        if (folderPaths.contains(path)) {
            JX_WARNING << "refusing archive, entry" << path << "is both a file and a folder";
            return false;
        }
    }
    for (const QSet<QString>* paths : {&filePaths, &folderPaths}) {
        for (const QString& path : *paths)
            namedPaths.insert(JXDeviceVolume::nameKey(path));
    }
    return true;
}

} // namespace JXZipUnpack

using namespace JXZipUnpack;

QString JXZipUtil::entryName(const QByteArray& stored, quint32 flags)
{
    // By length: a zero byte must stay in the name, which the text form of fromUtf8 would end there.
    if (flags & kUtf8NameFlag)
        return QString::fromUtf8(stored.constData(), stored.size());
    QString name(stored.size(), Qt::Uninitialized);
    QChar* out = name.data();
    for (const char byte : stored) {
        const uchar code = uchar(byte);
        *out++ = code < 0x80 ? QChar(code) : QChar(kCodePage437High[code - 0x80]);
    }
    return name;
}

bool JXZipUtil::currentEntryName(QuaZip& zip, QString& name)
{
    unz_file_info64 info;
    return readCurrentEntry(zip.getUnzFile(), info, name);
}

bool JXZipUtil::entryNames(const QString& zipPath, QStringList& names)
{
    names.clear();
    if (isArchiveWithoutEntries(zipPath))
        return true;
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip)) {
        JX_WARNING << "cannot read the names of" << zipPath << ", error" << zip.getZipError();
        return false;
    }
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QString name;
        if (!currentEntryName(zip, name)) {
            JX_WARNING << "cannot read an entry name of" << zipPath << ", error" << zip.getZipError();
            return false;
        }
        names.append(name);
    }
    if (zip.getZipError() != UNZ_OK) {
        JX_WARNING << "cannot read the names of" << zipPath << ", error" << zip.getZipError();
        return false;
    }
    return true;
}

void JXZipUtil::setEntryNameEncoding(QuaZip& zip, const QString& name)
{
    bool ascii = true;
    for (const QChar c : name)
        ascii = ascii && c.unicode() < 0x80;
    // QuaZip encodes the name by its mode as the entry opens, but puts the flag into the headers only from its mode
    // at the archive's open: the flag is minizip's, set here for each entry.
    zip.setUtf8Enabled(!ascii);
    if (zipFile archive = zip.getZipFile()) {
        // Each fails only without an archive, which was looked at above.
        static_cast<void>(ascii ? zipClearFlags(archive, ZIP_ENCODING_UTF8) : zipSetFlags(archive, ZIP_ENCODING_UTF8));
    }
}
