#include "jxsharepackage.h"

#include <QDir>

#include "compress/jxziputil.h"
#include "jxlog.h"
#include "jxutility.h"

bool JXSharePackage::unpack(const QString& package, const QString& folder, QFileInfoList& files)
{
    files.clear();
    // A file left from an earlier package would be imported as if it were in this one.
    if (!JXUtility::deleteDir(folder)) {
        JX_CRITICAL << "cannot clear the unpack folder" << folder;
        return false;
    }
    QDir dir(folder);
    if (!dir.exists())
        dir.mkpath(QStringLiteral("."));

    JXZipUtil zip;
    if (!zip.decompress(package, folder)) {
        JX_WARNING << "the shared package" << package << "could not be unpacked";
        return false;
    }
    QStringList paths;
    const QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names)
        paths.append(folder + QLatin1Char('/') + name);
    // A file that keeps its ".pmz" name would be passed over by the importers: the import is not whole.
    if (!JXUtility::batchRenameFileExt(paths, QStringLiteral(".pmz"), QStringLiteral(".gpx")))
        return false;

    dir.refresh();
    files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    return true;
}
