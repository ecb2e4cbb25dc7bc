#include "system/jxvolumesearch.h"

#include <QMetaObject>

#include <atomic>
#include <mutex>

#include "device/jxdevicejobs.h"
#include "device/jxdevicemanager.h"
#include "device/jxdeviceservice.h"
#include "jxlog.h"
#include "system/jxplatform.h"

namespace {

std::atomic<quint64> s_searches{0};

// What a worker found, on its way to the window's thread; deleted with whatever nobody took.
struct Found
{
    JXVolumeSearch::Results results;
    QVector<stRegDevInfo> added;
    ~Found()
    {
        for (const QVector<JXDeviceService*>& services : qAsConst(results))
            qDeleteAll(services);
    }
};

} // namespace

// Between the object and its workers: the object is let go of under the mutex, so a worker never posts to a
// destroyed one.
struct JXVolumeSearch::Shared
{
    std::mutex mutex;
    JXVolumeSearch* owner = nullptr;
};

JXVolumeSearch::JXVolumeSearch(JXDeviceManager* manager, QObject* parent)
    : QObject(parent)
    , m_manager(manager)
    , m_shared(std::make_shared<Shared>())
{
    m_shared->owner = this;
}

JXVolumeSearch::~JXVolumeSearch()
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    m_shared->owner = nullptr;
}

bool JXVolumeSearch::start(const Done& done, const QVector<QStringList>& diskNames)
{
    if (m_running || !m_manager)
        return false;
    QVector<stRegDevInfo> registry = m_manager->getRegistryDevices();
    const int managedType = m_manager->getManagedDeviceType();
    const std::shared_ptr<Shared> shared = m_shared;
    const QString key = QStringLiteral("search:%1").arg(++s_searches);
    const bool started = JXDeviceJobs::start(key, [shared, registry, managedType, diskNames, done]() mutable {
        auto found = std::make_shared<Found>();
        QVector<QStringList> names = diskNames;
        found->results.append(JXPlatform().findFSDevices(registry, managedType, nullptr, found->added));
        for (QStringList& disks : names)
            found->results.append(JXPlatform().findFSDevices(registry, managedType, &disks, found->added));
        std::lock_guard<std::mutex> lock(shared->mutex);
        JXVolumeSearch* owner = shared->owner;
        if (!owner)
            return;
        QMetaObject::invokeMethod(
            owner,
            [owner, found, done] {
                owner->m_running = false;
                for (const stRegDevInfo& row : qAsConst(found->added))
                    owner->m_manager->registerDevice(row, false);
                // Judged as it arrives: a stick pulled since the search began is no answer, and the first that still
                // stands is the one handed over.
                for (QVector<JXDeviceService*>& services : found->results)
                    JXPlatform::dropGoneVolumes(services);
                done(found->results);
            },
            Qt::QueuedConnection);
    });
    if (!started) {
        JX_WARNING << "the volume search could not start";
        return false;
    }
    m_running = true;
    return true;
}
