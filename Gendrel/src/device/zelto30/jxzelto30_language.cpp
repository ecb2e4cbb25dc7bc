// Language packs of the first-generation client: the language image written to the internal flash.

#include "device/zelto30/jxzelto30.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "compress/jxziputil.h"
#include "device/flash/jxlanguageimage.h"
#include "jxenv.h"
#include "jxlanguagemap.h"
#include "jxlog.h"
#include "jxutility.h"

namespace {

// The number of write-and-verify rounds setDefLanguage makes before it gives up. A failed write
// and a read-back that differs each use up one round.
const int kLanguageWriteAttempts = 51;
// The language table follows the base image at a 16-byte boundary.
const int kBaseAlignment = 16;

// getSupportLanguage unpacks into this folder, and setDefLanguage and _updateTotal read from it.
// setDefLanguage therefore refuses to run until a package has been unpacked here.
QString languageFolder()
{
    return JXEnv::getInstance()->getTmpFolder() + QLatin1String("/langpack");
}

// The package's files in folder order.
QFileInfoList packageFiles(const QString& folder)
{
    return QDir(folder).entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
}

bool isLanguageFileOf(const QFileInfo& entry, const QString& code)
{
    // The code must appear between two underscores, ignoring case. For example, "eng" matches a
    // name containing "_ENG_" but not one containing "english".
    return entry.fileName().contains(QLatin1Char('_') + code + QLatin1Char('_'), Qt::CaseInsensitive);
}

// A file too short for its own 7-byte header carries no language: it is neither offered nor entered.
bool isUsableLanguageFile(const QFileInfo& entry)
{
    return entry.size() >= JXLanguageHeader::MIN_FILE_SIZE;
}


} // namespace

bool JXZelto30::isSaveFendirWithLanguage()
{
    // When this is true, setDefLanguage hands the finished image to JXLanguageImageFile::save
    // instead of writing it to the device.
    return JXLanguageImageFile::isRequested(*this);
}

bool JXZelto30::getSupportLanguage(QString package, QStringList& names)
{
    const QString folder = languageFolder();
    // A file left from an earlier package would be offered as one of this package's languages.
    if (!JXUtility::deleteDir(folder)) {
        JX_CRITICAL << "cannot clear the language folder" << folder;
        return false;
    }
    QDir().mkpath(folder);
    if (!JXZipUtil().decompress(package, folder)) {
        JX_WARNING << "uncompress language package failed" << package << "to" << folder;
        return false;
    }
    const QFileInfoList entries = packageFiles(folder);
    JXLanguageMap map;
    map.createMap();
    const QStringList codes = map.getLangCodes();
    // The outer loop runs over the map's codes, so names come out in map order. Each usable
    // matching file adds the name again, and nothing is removed from the caller's list first.
    for (const QString& code : codes) {
        for (const QFileInfo& entry : entries) {
            if (isLanguageFileOf(entry, code) && isUsableLanguageFile(entry))
                names.append(map.getLangName(code));
        }
    }
    return true;
}

bool JXZelto30::getLanguageOnDevice(QStringList& codes)
{
    // The internal area is read once and cached. setDefLanguage clears the cache, so the next call
    // reads the area again.
    if (m_internalImage.isEmpty()) {
        QByteArray area;
        if (!readData(area, AreaReadInternal, InternalImageSize, InternalBlockSize, 0)) {
            JX_WARNING << "reading the language area failed";
            return false;
        }
        m_internalImage = area;
    }
    const int offset = JXLanguageHeader::lastHeaderOffset(m_internalImage);
    // Codes are appended from the table at the last header's offset. A table that would run past
    // the area fails without rereading the area.
    if (!JXLanguageHeader::appendKnownCodes(m_internalImage, offset, codes)) {
        JX_WARNING << "the language table at" << offset << "reaches past the language area";
        return false;
    }
    return true;
}

// The second argument is ignored. When a code has several usable files, the last one in name order
// is used. A code with no usable file is skipped without failing the call.
bool JXZelto30::setDefLanguage(QStringList* codes, int)
{
    m_internalImage.clear();
    const QString folder = languageFolder();
    if (!QFileInfo(folder).isDir()) {
        JX_WARNING << "no unpacked language package in" << folder;
        return false;
    }
    if (!codes) {
        JX_WARNING << "no language list";
        return false;
    }

    // Everything is checked before the first block goes out: a refused package leaves the device as it was.
    const QFileInfoList entries = packageFiles(folder);
    JXLanguageHeader header(JXLanguageHeader::StampOfLastFile);
    for (const QString& code : *codes) {
        QString path;
        for (const QFileInfo& entry : entries) {
            if (!isLanguageFileOf(entry, code))
                continue;
            if (isUsableLanguageFile(entry))
                path = entry.absoluteFilePath();
            else
                JX_WARNING << "language file" << entry.absoluteFilePath() << "is shorter than its own header, skipped";
        }
        if (path.isEmpty())
            continue;
        // This is checked before add, so a language beyond the table's limit fails the whole call
        // instead of being left out.
        if (header.isFull()) {
            JX_WARNING << "more than" << JXLanguageHeader::MAX_FILES << "languages: the language table holds no more";
            return false;
        }
        QByteArray file;
        bool tooLarge = false;
        if (!JXLanguageImageFile::readPackageFile(path, InternalImageSize, file, tooLarge) || !header.add(file)) {
            JX_WARNING << "can not read language file" << path << (tooLarge ? "(larger than the image)" : "");
            return false;
        }
    }

    QString basePath;
    // The first file in name order whose name contains either base-image name is used.
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        if (name.contains(QLatin1String("fendir.bin"), Qt::CaseInsensitive) ||
            name.contains(QLatin1String("savolk.bin"), Qt::CaseInsensitive)) {
            basePath = entry.absoluteFilePath();
            break;
        }
    }
    QByteArray image;
    bool tooLarge = false;
    // A base image that merely cannot be read falls through to the emptiness check below. Only an
    // oversized one is reported by its size here.
    if (!basePath.isEmpty() && !JXLanguageImageFile::readPackageFile(basePath, InternalImageSize, image, tooLarge) &&
        tooLarge) {
        qWarning() << " img_temp size > " << int(InternalImageSize);
        return false;
    }
    if (image.isEmpty()) {
        JX_WARNING << "no readable base image in the language package" << folder;
        return false;
    }
    // This pads the base image to the 16-byte boundary where the table starts. A 1000-byte image
    // gives (16 − 8) % 16 = 8 padding bytes. A 1008-byte image gives (16 − 0) % 16 = 0, because of
    // the outer modulo.
    const int padding = (kBaseAlignment - image.size() % kBaseAlignment) % kBaseAlignment;
    image.append(QByteArray(padding, '\0'));
    image.append(header.table());
    if (image.size() > int(InternalImageSize)) {
        // Cutting it would drop language data the table still points to.
        qWarning() << " img_temp size > " << int(InternalImageSize);
        return false;
    }
    // The rest is filled with zeros, so every write covers exactly InternalImageSize bytes.
    image.append(QByteArray(int(InternalImageSize) - image.size(), '\0'));

    if (isSaveFendirWithLanguage())
        return JXLanguageImageFile::save(*this, image);

    const QString transferFile = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/Zelto30flash.tmp");
    for (int attempt = 0; attempt < kLanguageWriteAttempts; ++attempt) {
        if (!writeData(&image, AreaWriteInternal, InternalBlockSize, image.size())) {
            qWarning() << "write fendir image failed " << transferFile << " retry " << attempt;
            continue;
        }
        QByteArray readBack;
        // Checked below: the read-back is compared.
        static_cast<void>(readData(readBack, AreaReadInternal, InternalImageSize, InternalBlockSize, 0));
        // Only the first image.size() bytes read back are compared, since the read may return
        // more.
        if (readBack.size() >= image.size() && readBack.left(image.size()) == image)
            return true;
        JX_WARNING << "language image read back differs, attempt" << attempt;
    }
    JX_WARNING << "language image not written after" << kLanguageWriteAttempts << "attempts";
    return false;
}

// The second argument is ignored. The languages already on the device are kept, with "eng" as the
// one default when none can be read. release.ini is recorded only after the image was written.
bool JXZelto30::_updateTotal(QString package, QString)
{
    QStringList names;
    if (!getSupportLanguage(package, names))
        return false;
    QStringList codes;
    // Unreadable languages leave the list empty, which the code below handles.
    static_cast<void>(getLanguageOnDevice(codes));
    if (codes.isEmpty())
        codes.append(QStringLiteral("eng"));
    const bool ok = setDefLanguage(&codes, 0);
    const QString releaseIni = languageFolder() + QLatin1String("/release.ini");
    if (ok && QFileInfo(releaseIni).isFile()) {
        QString model;
        static_cast<void>(getName(model)); // an unknown model records nothing for any model
        JXEnv::getInstance()->updateDeviceJXInfo(model, releaseIni);
    }
    return ok;
}
