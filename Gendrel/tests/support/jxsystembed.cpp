/*
 * Sets up the simulated machine a test runs against and takes it down again. The constructor
 * points the operating-system layer at a fresh simulated tree in a temporary folder, and clears
 * its SCSI provider and noted actions. The destructor drains the global pool and posted events,
 * then empties the layer's root.
 */
#include "jxsystembed.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QThreadPool>

JXSimulatedSystemBed::JXSimulatedSystemBed()
    : m_system(std::make_unique<JXSimulatedSystem>(m_temp.path() + QLatin1String("/root")))
{
    JXOperatingSystem::setSystemRoot(m_system->root());
    JXOperatingSystem::setSimulatedScsiProvider(nullptr);
    JXOperatingSystem::clearSimulatedActions();
}

JXSimulatedSystemBed::~JXSimulatedSystemBed()
{
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    JXOperatingSystem::setSimulatedScsiProvider(nullptr);
    JXOperatingSystem::setSystemRoot(QString());
}

QString JXSimulatedSystemBed::folder(const QString& name) const
{
    const QString path = m_temp.path() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

void JXEjectCountingDetector::fireDeviceEjected()
{
    if (m_heard)
        ++*m_heard;
    ++ejected;
    // Taken as a value at this moment, so actions the layer notes later do not change what the
    // test reads.
    actionsWhenEjected = JXOperatingSystem::simulatedActions();
    thread = QThread::currentThread();
}

JXMountEntry judgedMount(const QString& path)
{
    JXMountEntry mount;
    static_cast<void>(JXOperatingSystem::mountAt(path, mount)); // an empty entry is refused by the eject
    return mount;
}
