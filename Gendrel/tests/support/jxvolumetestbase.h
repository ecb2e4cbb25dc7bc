#ifndef JXVOLUMETESTBASE_H
#define JXVOLUMETESTBASE_H

#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "device/volume/jxfsdeviceservice.h"
#include "jxtestfiles.h"
#include "jxvirtualclock.h"

// The base of the tests that put hostile objects on a device volume: a scratch folder made afresh for each test
// function, holding the volume's folder (not made) and beside it an outside folder whose files must never change;
// the virtual clock makes the read-back waits instant. A test's init() calls startScratch, its cleanup()
// stopScratch.
class JXVolumeTestBase : public QObject
{
protected:
    QString path(const QString& name) const { return m_temp->path() + QLatin1Char('/') + name; }
    QString onVolume(const QString& name) const { return m_volume + QLatin1Char('/') + name; }

    // The outside folder: "file.txt", read-only for its owner so that a widened permission shows, and
    // "folder/messages.log". False when the scratch folder cannot be made.
    bool startScratch()
    {
        m_temp.reset(new QTemporaryDir);
        if (!m_temp->isValid())
            return false;
        m_clock.reset(new JXVirtualClock);
        m_volume = path(QStringLiteral("volume"));
        m_outside = path(QStringLiteral("outside"));
        return QDir().mkpath(outsideFile(QStringLiteral("folder"))) &&
               JXTestFiles::writeBytes(outsideFile(QStringLiteral("file.txt")), "outside file") &&
               JXTestFiles::writeBytes(outsideFile(QStringLiteral("folder/messages.log")), "outside log") &&
               QFile::setPermissions(outsideFile(QStringLiteral("file.txt")), QFile::ReadOwner);
    }

    void stopScratch()
    {
        m_clock.reset();
        m_temp.reset();
    }

    QString outsideFile(const QString& name) const { return m_outside + QLatin1Char('/') + name; }

    // A client of the volume, as the device service of a discovered row makes it: what the volume is now, and the
    // UUID of the description file named below it (none: empty), noted as the volume search notes them.
    template <class Device>
    std::unique_ptr<Device> deviceOnVolume(const QString& model, const QString& code,
                                           const QString& descriptionFile = QString())
    {
        stRegDevInfo row;
        row.code = code;
        row.modelName = model;
        std::unique_ptr<Device> device(new Device);
        device->setDeviceService(
            JXFSDeviceService::found(m_volume, &row, descriptionFile.isEmpty() ? QString() : onVolume(descriptionFile)));
        return device;
    }

    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<JXVirtualClock> m_clock;
    QString m_volume;
    QString m_outside;
};

#endif
