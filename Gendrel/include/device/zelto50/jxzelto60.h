#ifndef JXZELTO60_H
#define JXZELTO60_H

#include <QScopedPointer>

#include "device/gal/jxgaldevice.h"
#include "device/jxdeviceimpl.h"
#include "device/zelto50/jxzelto50.h"

// The map-device model "Zelto60": the file tree is served as for every map device, while the device information
// comes from its closed-library description file, through an inner JXGalDevice on the same device service.
//
// The service is released once: from initial on the inner device owns it, and this client only points at it.
class JXZelto60 : public JXDeviceImpl<JXZelto60, JXZelto50>
{
    Q_OBJECT

public:
    JXZelto60();
    ~JXZelto60() override;

    // Makes the inner device, hands it the service, then runs the map device's start-up check.
    [[nodiscard]] bool initial() override;
    // The same pointer again changes nothing; a different one replaces (and deletes) the one held.
    void setDeviceService(JXDeviceService* service) override;

    // The device information comes from the inner device; before initial there is none.
    [[nodiscard]] bool getName(QString& model) override;
    [[nodiscard]] bool getUUID(QString& uuid) override;
    [[nodiscard]] bool getOS(QString& version) override;
    [[nodiscard]] bool getBootloader(QString& version) override;
    [[nodiscard]] bool getTotal(QString& version) override;
    [[nodiscard]] bool getLaunchsec(QString& version) override;
    QString getRequiredJX() override;
    QString getCapability() override;
    // The package's "release.ini" names the image.
    ImageMetaInfo getImageMetaInfo(QString path) override;

protected:
    // The service the inner device is handed.
    [[nodiscard]] bool rawDrive(QString& drive) override;
    // Read from the volume as the inner device reads its description file, not from its copy of it: the identity of
    // the volume, which the next device mounted at the same place must not share.
    [[nodiscard]] bool uuidOn(const JXDeviceVolume& volume, QString& uuid) override;

private:
    QScopedPointer<JXGalDevice> m_innerDevice;
};

#endif
