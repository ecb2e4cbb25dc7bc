/*
 * Keeps a registry of script-callable modules by name and provides the galapi module. Its three
 * functions write a profile as XML, write a profile INI from key and value lists, and export a
 * volume's activity files as GPX files named .pmz. The registry is a map guarded by one mutex, and
 * each public registry call first makes sure galapi was added. Modules are shared as const
 * pointers, so a change replaces an entry instead of altering a module a caller may still hold.
 * Each galapi function returns an invalid QVariant when given the wrong number of arguments.
 */
#include "python/galapi.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QSettings>
#include <QXmlStreamWriter>

#include "device/volume/jxdevicevolume.h"
#include "gal/galformat.h"
#include "gpx/ghgpxexportable.h"
#include "gpx/ghgpxwriter.h"
#include "jxlog.h"
#include "xml/ghxmlsupport.h"

namespace {

const char kProfileGroup[] = "Profile";

// Never destroyed, as the registry: an export let go at the program's end may still look a module up.
QMutex& s_modulesMutex = *new QMutex;

// Touched only while s_modulesMutex is held.
std::map<QString, std::shared_ptr<const JXScriptModule>>& modules()
{
    static auto* registry = new std::map<QString, std::shared_ptr<const JXScriptModule>>;
    return *registry;
}

std::shared_ptr<const JXScriptModule> makeGalApi()
{
    auto module = std::make_shared<JXScriptModule>(QStringLiteral("galapi"));
    // An exact argument count is required; any other count returns an invalid QVariant without
    // calling.
    module->define(QStringLiteral("CreateProfileXml"), [](const QVariantList& arguments) {
        if (arguments.size() != 2)
            return QVariant();
        return QVariant(GalApi::createProfileXml(arguments.at(0).toString(), arguments.at(1).toString()));
    });
    module->define(QStringLiteral("CreateProfileIni"), [](const QVariantList& arguments) {
        if (arguments.size() != 3)
            return QVariant();
        return QVariant(GalApi::createProfileIni(arguments.at(0).toStringList(), arguments.at(1).toStringList(),
                                                 arguments.at(2).toString()));
    });
    module->define(QStringLiteral("ExportPmz"), [](const QVariantList& arguments) {
        if (arguments.size() != 5)
            return QVariant();
        return QVariant(GalApi::exportPmz(arguments.at(0).toString(), arguments.at(1).toString(),
                                          arguments.at(2).toString(), arguments.at(3).toString(),
                                          arguments.at(4).toString()));
    });
    return module;
}

void ensureBuiltins()
{
    // Read and set only under the registry lock; once set, galapi is not re-added here even if
    // removed later, and restoreBuiltins is what brings it back.
    static bool made = false;
    if (!made) {
        made = true;
        modules()[QStringLiteral("galapi")] = makeGalApi();
    }
}

// One activity as the export writes it: metadata, and a track without points that carries times and distance.
class PmzActivity : public GHGpxExportable
{
public:
    QString name;
    QString creator;
    QDateTime start;
    QDateTime end;
    quint32 distance = 0;
    // Whether start, end and distance were read from a lap record.
    bool hasLap = false;

    void writeMeta(QXmlStreamWriter& writer) override
    {
        writer.writeStartElement(QStringLiteral("metadata"));
        GHXmlSupport::writeTextIfSet(writer, "name", name);
        GHXmlSupport::writeTextIfSet(writer, "desc", creator);
        // The metadata time is written only when a lap supplied it.
        if (hasLap)
            writer.writeTextElement(QStringLiteral("time"), start.toString(Qt::ISODate));
        writer.writeEndElement();
    }
    // No routes, waypoints or extensions are written.
    void writeRte(QXmlStreamWriter&) override {}
    void writeTrk(QXmlStreamWriter& writer) override
    {
        writer.writeStartElement(QStringLiteral("trk"));
        GHXmlSupport::writeTextIfSet(writer, "name", name);
        if (hasLap) {
            writer.writeStartElement(QStringLiteral("extensions"));
            writer.writeTextElement(QStringLiteral("starttime"), start.toString(Qt::ISODate));
            writer.writeTextElement(QStringLiteral("endtime"), end.toString(Qt::ISODate));
            writer.writeTextElement(QStringLiteral("distance"), QString::number(distance));
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    void writeWpt(QXmlStreamWriter&) override {}
    void writeExtensions(QXmlStreamWriter&) override {}
};

// The activity file's records, read from the volume as every device file is; false when it holds no whole activity
// record.
[[nodiscard]] bool readActivity(const JXDeviceVolume& volume, const QString& path, PmzActivity& activity)
{
    QByteArray data;
    // Reads at most an activity and a lap record; fewer bytes than an activity record fail.
    if (!volume.readStart(path, GalFormat::kActivityRecordSize + GalFormat::kLapRecordSize, data) ||
        data.size() < GalFormat::kActivityRecordSize)
        return false;
    const auto* bytes = reinterpret_cast<const uchar*>(data.constData());
    // The file's base name is the fallback when the record has no text name.
    activity.name = QFileInfo(path).completeBaseName();
    // With this flag set the name bytes are not text, and the file name stays.
    if (!(bytes[GalFormat::kActivityFlags] & GalFormat::kActivityNameNotText)) {
        // The record holds at most 16 name bytes, whatever its length field says.
        const int length = qMin<int>(bytes[GalFormat::kActivityNameLength] | bytes[GalFormat::kActivityNameLength + 1] << 8,
                                     GalFormat::kActivityNameCapacity);
        const QString text = QString::fromLatin1(data.constData() + GalFormat::kActivityName, length);
        // An empty name field keeps the file name.
        if (!text.isEmpty())
            activity.name = text;
    }
    // The lap exists only when the read returned both records in full.
    activity.hasLap = data.size() >= GalFormat::kActivityRecordSize + GalFormat::kLapRecordSize;
    if (activity.hasLap) {
        const int lap = GalFormat::kActivityRecordSize;
        // Lap times are seconds since the epoch, taken as UTC.
        activity.start = QDateTime::fromSecsSinceEpoch(GalFormat::readU32(data, lap + GalFormat::kLapStartTime), Qt::UTC);
        activity.end = QDateTime::fromSecsSinceEpoch(GalFormat::readU32(data, lap + GalFormat::kLapEndTime), Qt::UTC);
        activity.distance = GalFormat::readU32(data, lap + GalFormat::kLapDistance);
    }
    return true;
}

} // namespace

QVariant JXScriptModule::call(const QString& function, const QVariantList& arguments) const
{
    const auto found = m_functions.find(function);
    if (found == m_functions.end())
        return QVariant();
    // An unknown function name returns an invalid QVariant.
    return found->second(arguments);
}

std::shared_ptr<const JXScriptModule> JXScriptModule::importModule(const QString& name)
{
    QMutexLocker lock(&s_modulesMutex);
    ensureBuiltins();
    const auto found = modules().find(name);
    // A module not in the registry returns null.
    return found == modules().end() ? nullptr : found->second;
}

void JXScriptModule::setModule(const QString& name, std::shared_ptr<const JXScriptModule> module)
{
    QMutexLocker lock(&s_modulesMutex);
    ensureBuiltins();
    // A null module removes the entry instead of storing null.
    if (module)
        modules()[name] = std::move(module);
    else
        modules().erase(name);
}

void JXScriptModule::removeFunction(const QString& module, const QString& function)
{
    QMutexLocker lock(&s_modulesMutex);
    ensureBuiltins();
    const auto found = modules().find(module);
    if (found == modules().end())
        return;
    // Modules in use by a caller stay as they were: the stripped one is a copy.
    auto stripped = std::make_shared<JXScriptModule>(*found->second);
    // Erasing a function the module lacks still replaces the entry with an equal copy.
    stripped->m_functions.erase(function);
    found->second = std::move(stripped);
}

void JXScriptModule::restoreBuiltins()
{
    QMutexLocker lock(&s_modulesMutex);
    // Script-set modules are dropped too; galapi is rebuilt fresh.
    modules().clear();
    modules()[QStringLiteral("galapi")] = makeGalApi();
}

bool GalApi::createProfileXml(const QString& iniPath, const QString& targetPath)
{
    if (!QFile::exists(iniPath)) {
        JX_WARNING << "CreateProfileXml: no profile file" << iniPath;
        return false;
    }
    QSettings ini(iniPath, QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        JX_WARNING << "CreateProfileXml: unreadable profile file" << iniPath;
        return false;
    }
    // Only keys of the Profile group are exported.
    ini.beginGroup(QLatin1String(kProfileGroup));
    // QSaveFile writes aside and replaces the target only on commit, so a failure leaves the old
    // file.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly)) {
        JX_WARNING << "CreateProfileXml: cannot write" << targetPath << file.errorString();
        return false;
    }
    QXmlStreamWriter writer(&file);
    writer.setAutoFormatting(true);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("settings"));
    // Each key becomes one element, e.g. property with name weight and value 70.
    for (const QString& key : ini.childKeys()) {
        writer.writeStartElement(QStringLiteral("property"));
        GHXmlSupport::writeAttribute(writer, "name", key);
        GHXmlSupport::writeAttribute(writer, "value", ini.value(key).toString());
        writer.writeEndElement();
    }
    writer.writeEndElement();
    writer.writeEndDocument();
    // Without a commit QSaveFile discards what it wrote.
    if (writer.hasError() || !file.commit()) {
        JX_WARNING << "CreateProfileXml: failed to write" << targetPath;
        return false;
    }
    return true;
}

bool GalApi::createProfileIni(const QStringList& keys, const QStringList& values, const QString& iniPath)
{
    // Mismatched lists are rejected before any file is touched.
    if (keys.size() != values.size()) {
        JX_WARNING << "CreateProfileIni:" << keys.size() << "keys but" << values.size() << "values";
        return false;
    }
    // Written beside the target and renamed, so a failure leaves no half profile.
    const QString temporary = iniPath + QLatin1String(".part");
    // A stale file is removed first, since QSettings would read its keys and merge them in.
    QFile::remove(temporary);
    {
        QSettings ini(temporary, QSettings::IniFormat);
        ini.beginGroup(QLatin1String(kProfileGroup));
        for (int i = 0; i < keys.size(); ++i)
            ini.setValue(keys.at(i), values.at(i));
        ini.endGroup();
        // sync writes to disk so status() reflects the write.
        ini.sync();
        if (ini.status() != QSettings::NoError) {
            JX_WARNING << "CreateProfileIni: failed to write" << iniPath;
            QFile::remove(temporary);
            return false;
        }
    }
    // QSettings writes nothing for an empty profile; the file still has to exist.
    if (!QFile::exists(temporary)) {
        QFile empty(temporary);
        if (!empty.open(QIODevice::WriteOnly)) {
            JX_WARNING << "CreateProfileIni: failed to write" << iniPath;
            return false;
        }
    }
    // QFile::rename does not overwrite an existing file, so the target is removed first.
    QFile::remove(iniPath);
    if (!QFile::rename(temporary, iniPath)) {
        JX_WARNING << "CreateProfileIni: failed to write" << iniPath;
        QFile::remove(temporary);
        return false;
    }
    return true;
}

QStringList GalApi::exportPmz(const QString& target, const QString& model, const QString& version,
                              const QString& profilePath, const QString& volumePath)
{
    Q_UNUSED(profilePath) // our exports carry no profile
    QStringList written;
    // Given the path of a client's drive, as the vendor's module is: reached only within a confirmed step.
    if (!JXDeviceVolume::mayWorkByPath(volumePath, "ExportPmz"))
        return written;
    // All reads below go through this volume.
    const JXDeviceVolume volume(volumePath);
    const QString folder = GalFormat::activityFolder();
    QStringList names;
    if (!volume.entryNames(folder, names))
        return written; // logged
    // Sorted so files are exported, and listed, in name order.
    names.sort();
    for (const QString& name : qAsConst(names)) {
        // Only .gal files, skipping names that start with a dot.
        if (!JXDeviceVolume::nameEndsWith(name, QStringLiteral(".gal")) || name.startsWith(QLatin1Char('.')))
            continue;
        PmzActivity activity;
        if (!readActivity(volume, folder + QLatin1Char('/') + name, activity)) {
            JX_WARNING << "ExportPmz: no activity record in" << name;
            continue;
        }
        // Trimmed so an empty model or version leaves no stray space: model "X" with no version
        // gives "X".
        activity.creator = (model + QLatin1Char(' ') + version).trimmed();
        // run1.gal becomes run1.pmz in the target folder; a.b.gal keeps a.b.
        const QString path = QDir(target).filePath(QFileInfo(name).completeBaseName() + QLatin1String(".pmz"));
        // Written as a GPX 1.1 document.
        if (!GHGpxWriter(QStringLiteral("1.1"), &activity).writeFile(path)) {
            JX_WARNING << "ExportPmz: failed to write" << path;
            // A failed file is skipped; the result lists only paths written.
            continue;
        }
        written << path;
    }
    return written;
}
