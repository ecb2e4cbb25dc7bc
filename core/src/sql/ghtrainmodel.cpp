#include "sql/ghtrainmodel.h"

#include <QMutex>

#include "search/ghdevicedb.h"
#include "search/ghdevicedb_p.h"

QString GHTrainModel::ms_dbnamecache;

namespace {

// The workouts are read on a device action's worker while the main thread may take the next device.
QBasicMutex s_cacheMutex;

} // namespace

GHTrainModel::~GHTrainModel() = default;

QString GHTrainModel::dbName() const
{
    {
        QMutexLocker lock(&s_cacheMutex);
        if (!ms_dbnamecache.isEmpty())
            return ms_dbnamecache;
    }
    const QString found = GHDeviceDB::findDbFile(GHDeviceDB::getFlashHome(), QString(), kRouteDb);
    QMutexLocker lock(&s_cacheMutex);
    ms_dbnamecache = found;
    return found;
}

void GHTrainModel::forgetDbName()
{
    QMutexLocker lock(&s_cacheMutex);
    ms_dbnamecache.clear();
}
