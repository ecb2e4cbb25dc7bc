#ifndef JXSHAREPACKAGE_H
#define JXSHAREPACKAGE_H

#include <QFileInfo>
#include <QString>

#include <functional>

// The shared packages that clients import: a zip of GPX files (some named ".pmz") and ".wrk" training courses. Every
// client's import goes through import(), which accounts for each entry of the package: stored, or named in the log
// as not stored and kept in the folder.
class JXSharePackage
{
public:
    enum class Kind { Gpx, Course, Other };

    // Stores one file of the package; false when it was not stored, with the reason in reason when the file's own
    // log does not already give it.
    using FileImport = std::function<bool(const QFileInfo& file, Kind kind, QString& reason)>;

    // Empties folder, unpacks the package into it, names its ".pmz" files ".gpx" and hands each file at its top to
    // importFile. A folder of the package, and everything in one, is not imported. True only when the package
    // unpacked and every entry was stored; each one not stored is named in the log and left in folder.
    [[nodiscard]] static bool import(const QString& package, const QString& folder, const FileImport& importFile);

    // import() for a device that takes no shared data: the package is accounted for as one that stores nothing, every
    // file in it named with reason; true only for a package that holds nothing.
    [[nodiscard]] static bool importNone(const QString& package, const QString& folder, const QString& reason);

    // The kind of a file by its name's last three characters.
    static Kind kindOf(const QString& fileName);
};

#endif
