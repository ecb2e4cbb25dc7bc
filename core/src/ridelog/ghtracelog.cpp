/*
 * Keeps the process-wide ride-log settings (the folder, model name, system version and
 * user-profile path) and builds each ride's file paths from them. Every getter and setter here
 * takes the one shared mutex, so one thread can set a value while another reads it. The system
 * version lives in GHBinaryLogger's static field but is guarded by the same lock. Each path is the
 * folder, a slash, the ride id in decimal and a fixed suffix for each log kind.
 */
#include "ridelog/ghtracelog.h"

#include <QMutex>

#include "devicefiles/ghdevicefolders.h"
#include "ridelog/ghbinarylogger.h"

QString GHBinaryLogger::ms_systemVersion = QStringLiteral("0.0.0.0");

QString GHTraceLog::ms_traceLogHome;
QString GHTraceLog::ms_userProfile = QStringLiteral("UserProfile.xml");
QString GHTraceLog::ms_modelName = QStringLiteral("Zelto50");

namespace {

// The settings are the connected device's: the main thread sets them when a device comes while a device action's
// worker reads them.
QBasicMutex s_settingsMutex;

// "/<id><suffix>" under the folder; built without a format text, as listings ask for one per ride.
QString perIdPath(const char* suffix, quint32 id)
{
    // Example: folder "/data/logs", id 42 and "-GPS.dat" give "/data/logs/42-GPS.dat"; an empty
    // folder gives "/42-GPS.dat".
    return GHTraceLog::getHomeDir() + QLatin1Char('/') + QString::number(id) + QLatin1String(suffix);
}

} // namespace

GHTraceLogRecord::GHTraceLogRecord()
    : totalLength(0), id(0), elevation(0), startLon(0), startLat(0), endLon(0), endLat(0), lowerLeftLat(0),
      lowerLeftLon(0), upperRightLon(0), upperRightLat(0), maxElevation(0), minElevation(0), startTime(0), endTime(0),
      activityType(0), routeType(0)
{
}

GHTraceLogRecord::~GHTraceLogRecord() = default;

void GHTraceLog::setHomeDir(const QString& folder)
{
    {
        // The lock is released before the folders are made, so readers are not held up by the
        // filesystem, and they already see the new folder even if making it fails.
        QMutexLocker lock(&s_settingsMutex);
        ms_traceLogHome = folder;
    }
    // An empty folder is stored, but nothing is made for it.
    if (!folder.isEmpty() && !GHDeviceFolders::makeFolders(folder))
        qWarning("the ride-log folder %s cannot be made", qUtf8Printable(folder));
}

QString GHTraceLog::getHomeDir()
{
    QMutexLocker lock(&s_settingsMutex);
    return ms_traceLogHome;
}

void GHTraceLog::setModelName(const QString& modelName)
{
    QMutexLocker lock(&s_settingsMutex);
    ms_modelName = modelName;
}

QString GHTraceLog::getModelName()
{
    QMutexLocker lock(&s_settingsMutex);
    return ms_modelName;
}

void GHTraceLog::setSystemVersion(const QString& version)
{
    QMutexLocker lock(&s_settingsMutex);
    GHBinaryLogger::ms_systemVersion = version;
}

QString GHTraceLog::getSystemVersion()
{
    QMutexLocker lock(&s_settingsMutex);
    return GHBinaryLogger::ms_systemVersion;
}

void GHTraceLog::setUserProfile(const QString& path)
{
    QMutexLocker lock(&s_settingsMutex);
    ms_userProfile = path;
}

QString GHTraceLog::getUserProfile()
{
    QMutexLocker lock(&s_settingsMutex);
    return ms_userProfile;
}

bool GHTraceLog::deprecated()
{
    // Case-sensitive prefix test on the stored system version; the default version text fails it,
    // so a process that never set a version counts as deprecated.
    return !getSystemVersion().startsWith(QLatin1String("GH2"), Qt::CaseSensitive);
}

QString GHTraceLog::getTraceLogGPS(quint32 id)
{
    return perIdPath("-GPS.dat", id);
}

QString GHTraceLog::getTraceLogTRN(quint32 id)
{
    return perIdPath("-TRN.dat", id);
}

QString GHTraceLog::getTraceLogUSR(quint32 id)
{
    return perIdPath("-USR.xml", id);
}

QString GHTraceLog::getTraceLogPLN(quint32 id)
{
    return perIdPath("-PLN.xml", id);
}

QString GHTraceLog::getTraceLogSTA(quint32 id)
{
    return perIdPath("-STA.xml", id);
}

QString GHTraceLog::getTraceLogWRK(quint32 id)
{
    return perIdPath("-WRK.xml", id);
}

QString GHTraceLog::getTraceLogST2(quint32 id)
{
    return perIdPath("-ST2.xml", id);
}

QString GHTraceLog::getTraceLogDBG(quint32 id)
{
    return perIdPath("-DBG.log", id);
}
