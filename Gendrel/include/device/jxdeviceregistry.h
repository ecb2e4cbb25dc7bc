#ifndef JXDEVICEREGISTRY_H
#define JXDEVICEREGISTRY_H

#include <QByteArray>
#include <QString>
#include <QVector>

#include "device/stregdevinfo.h"

// Matching a found device against the rows of the device manager's registry. Every operation is static and keeps
// no state between calls.
class JXDeviceRegistry
{
public:
    // The first row whose match text occurs anywhere in a raw-flash device's
    // signature bytes; null when none does. A pointer into rows.
    [[nodiscard]] static stRegDevInfo* getRegistryDevice(QByteArray signature, QVector<stRegDevInfo>& rows);
    // Every row, in row order, one of whose ":"-separated match words occurs
    // in the vendor name, case ignored; an empty word matches every name.
    static QVector<stRegDevInfo*> getRegistryDevices(QString vendor, QVector<stRegDevInfo>& rows);
};

#endif
