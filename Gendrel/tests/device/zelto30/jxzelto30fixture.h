#ifndef JXZELTO30FIXTURE_H
#define JXZELTO30FIXTURE_H

// The fixture of the first-generation flash client's programs: a client whose image a test can set, against a
// simulated device with a 1 MB external flash, and the vendor command blocks its actions send, spelled out.

#include <QtTest>

#include <memory>

#include "device/jxdeviceimpl.h"
#include "device/flash/jxflashbackup.h"
#include "device/zelto30/jxzelto35.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "profile/jxprofiledata.h"
#include "psf/gen1/jxpsf.h"
#include "psf/gen1/jxpsfpoiframe.h"
#include "system/jxmacscsiservice.h"

const int kFlashSize = 0x100000;
const int kHeaderAreaSize = 0x6000;

// A first-generation client whose image a test can set, as a read of the device would. With xmlProfile set, the
// profile comes from that XML file instead of the device's profile block, whose binary layouts hold an age but no
// birthday.
class Zelto30Under : public JXDeviceImpl<Zelto30Under, JXZelto30>
{
public:
    QByteArray& image() { return m_image; }
    QByteArray& record() { return m_flashHeaderRecord; }
    JXPSF* psf() { return m_psf; }
    JXProfileData* profile() { return m_profile; }
    void setDirty() { m_dirty = true; }
    bool runFinalize() { return _finalize(); }
    bool runReadData() { return _readData(); }
    void setErrorFlag() { m_error = true; }
    using JXZelto30::eraseExtFlash;
    // What a backup does before an erase: the device on the bus becomes the one erased, until the client goes.
    void takeDeviceForErase()
    {
        m_erasing.reset(new JXFlashEraseGuard::Operation(m_eraseGuard));
        QString uuid;
        static_cast<void>(readOwnUuid(uuid)); // none: it is confirmed by its erased flash
        m_eraseGuard.take(uuid);
    }
    std::unique_ptr<JXFlashEraseGuard::Operation> m_erasing;

    QString xmlProfile;
    [[nodiscard]] bool loadProfile() override
    {
        if (xmlProfile.isEmpty())
            return JXZelto30::loadProfile();
        delete m_profile;
        QByteArray path = xmlProfile.toLocal8Bit();
        m_profile = new JXProfileData(path, ProfileFormat::XML);
        return m_profile->readAll();
    }
};

QByteArray commandBytes(const JXSimulatedFlashDevice::Command& command);
QByteArray cdb(quint8 opcode, int block, quint8 area, quint8 sizeCode);
void putU16(QByteArray& bytes, int offset, quint16 value);
void putU32(QByteArray& bytes, int offset, quint32 value);
// A flash-header slot: the record's magic, a mark at byte 2 telling the slots apart, the rest of the record zero
// and the slot's tail 0xFF.
QByteArray headerSlot(int mark);
// A flash that parses as a data store, with one POI and a zero profile block.
QByteArray deviceFlash();
QByteArray fileBytes(const QString& path);
QVector<QByteArray> commandList(const QVector<JXSimulatedFlashDevice::Command>& log);
// What a write-back reads before its first erase: the whole flash and, for the name of the backup it keeps, the
// device's UUID (asked once of a client).
QVector<QByteArray> backupCommands(bool askingUuid = true);
// Before each later pass: the device's UUID, then the whole flash, to see that it is still the device backed up.
QVector<QByteArray> passCheckCommands();
// One write-back attempt's commands: erase, the image block by block, its read-back, and for a changed data store
// the header block and its read-back.
QVector<QByteArray> attemptCommands(bool dirty);

// The simulated device and the clients of its model; each program's init and cleanup set the device up and reset it.
class JXZelto30Fixture : public QObject
{
protected:
    JXSimulatedFlashBed m_bed;

    JXMacSCSIService* rawFlashService(const QString& model)
    {
        auto* service = JXSimulatedFlashBed::service(QStringLiteral("1003"), model, QStringLiteral("FENDIR"));
        return service;
    }

    // A client of the model, made by the factory; the command log starts empty.
    std::unique_ptr<Zelto30Under> makeClient(const QString& model = QStringLiteral("Zelto35"),
                                             const QString& totalVersion = QString())
    {
        JXMacSCSIService* service = rawFlashService(model);
        service->setVersions(QString(), totalVersion);
        std::unique_ptr<Zelto30Under> client(static_cast<Zelto30Under*>(Zelto30Under::create(service)));
        m_bed.flash()->clearCommands();
        return client;
    }

    void setModelValue(const QString& model, const QString& key, const QString& value)
    {
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        settings.setValue(model + QLatin1Char('/') + key, value);
    }

    static bool writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    // The POIs that a new client finds in a device holding image; -1 when it reads no data store from it.
    int poisReadBack(const QByteArray& image)
    {
        m_bed.flash()->setExternalFlash(image);
        std::unique_ptr<Zelto30Under> reader = makeClient();
        reader->readPSF();
        return reader->psf() ? reader->psf()->getPOIFrame()->POICount() : -1;
    }

    void seedFlash(int offset, const QByteArray& bytes)
    {
        QByteArray flash = m_bed.flash()->externalFlash();
        flash.replace(offset, bytes.size(), bytes);
        m_bed.flash()->setExternalFlash(flash);
    }
};

#endif
