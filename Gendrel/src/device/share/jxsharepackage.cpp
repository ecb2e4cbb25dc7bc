#include "device/share/jxsharepackage.h"

#include <QDir>
#include <QDirIterator>
#include <QSet>

#include "compress/jxziputil.h"
#include "jxlog.h"
#include "jxutility.h"

JXSharePackage::Kind JXSharePackage::kindOf(const QString& fileName)
{
    const QString kind = fileName.right(3);
    if (kind.compare(QLatin1String("gpx"), Qt::CaseInsensitive) == 0)
        return Kind::Gpx;
    if (kind.compare(QLatin1String("wrk"), Qt::CaseInsensitive) == 0)
        return Kind::Course;
    return Kind::Other;
}

bool JXSharePackage::importNone(const QString& package, const QString& folder, const QString& reason)
{
    return import(package, folder, [&](const QFileInfo&, Kind, QString& refusal) {
        refusal = reason;
        return false;
    });
}

bool JXSharePackage::import(const QString& package, const QString& folder, const FileImport& importFile)
{
    // A file left from an earlier package would be imported as if it were in this one.
    if (!JXUtility::deleteDir(folder)) {
        JX_CRITICAL << "cannot clear the unpack folder" << folder;
        return false;
    }
    QDir dir(folder);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        JX_CRITICAL << "cannot make the unpack folder" << folder;
        return false;
    }
    JXZipUtil zip;
    if (!zip.decompress(package, folder)) {
        JX_WARNING << "the shared package" << package << "could not be unpacked";
        return false;
    }
    // Hidden files are entries like any other.
    const QDir::Filters everything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
    // A file that kept its ".pmz" name would not be taken for a GPX file. One whose ".gpx" name another file of the
    // package has keeps its name, and is named below: a rename would put it in place of that file.
    QSet<QString> unrenamed;
    for (const QFileInfo& entry : dir.entryInfoList(everything, QDir::Name)) {
        const QString name = entry.fileName();
        if (!entry.isFile() || entry.isSymLink() || !name.endsWith(QLatin1String(".pmz")))
            continue;
        const QString gpxName = name.left(name.size() - 4) + QLatin1String(".gpx");
        if (QFileInfo::exists(dir.filePath(gpxName)) || !dir.rename(name, gpxName)) {
            JX_WARNING << "the shared file" << name << "cannot be named" << gpxName;
            unrenamed.insert(name);
        }
    }

    QStringList notStored;
    int entries = 0;
    const auto refuse = [&](const QString& name, const QString& reason) {
        JX_WARNING << "shared file" << name << "not stored:" << reason;
        notStored.append(name);
    };
    dir.refresh();
    for (const QFileInfo& entry : dir.entryInfoList(everything, QDir::Name)) {
        ++entries;
        if (entry.isDir() && !entry.isSymLink()) {
            // Listed whole, so that every file the package holds is accounted for.
            QDirIterator inside(entry.absoluteFilePath(), everything, QDirIterator::Subdirectories);
            while (inside.hasNext()) {
                inside.next();
                ++entries;
                if (!inside.fileInfo().isDir())
                    refuse(dir.relativeFilePath(inside.filePath()), QStringLiteral("it is in a folder of the package"));
            }
            refuse(entry.fileName() + QLatin1Char('/'), QStringLiteral("a folder of the package is not imported"));
            continue;
        }
        if (!entry.isFile() || entry.isSymLink()) {
            refuse(entry.fileName(), QStringLiteral("not a regular file"));
            continue;
        }
        if (unrenamed.contains(entry.fileName())) {
            refuse(entry.fileName(), QStringLiteral("it cannot take its \".gpx\" name, which another file has"));
            continue;
        }
        const Kind kind = kindOf(entry.fileName());
        if (kind == Kind::Other) {
            refuse(entry.fileName(), QStringLiteral("neither a GPX file nor a training course"));
            continue;
        }
        QString reason;
        if (!importFile(entry, kind, reason))
            refuse(entry.fileName(), reason.isEmpty() ? QStringLiteral("see above") : reason);
    }
    if (!notStored.isEmpty()) {
        JX_WARNING << "share import of" << package << ", kept in" << folder << ":" << notStored.size() << "of"
                   << entries << "files not stored:" << notStored.join(QLatin1String(", "));
        return false;
    }
    return true;
}
