/*
 * Runs the closed-library software update of a GAL device through the device manager, against a
 * volume folder and a simulated flash device from JXSimulatedFlashBed. Each test writes a
 * "device.ini" with connect(), builds a zip with package(), starts the update with run() and waits
 * in finish(). For method 2 the first visit leaves files on the volume and a "GAL IAP" registry
 * row. Plugging in rawFlashService() is the second visit, which writes the flash and removes that
 * row. The checks then read the volume, the registry rows, the simulated flash contents and the
 * recorded SCSI command blocks.
 */
#include <QtEndian>
#include <QtTest>

#include <QTemporaryDir>

#include <memory>

#include "device/gal/jxgaldevice.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "gal/libgal.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxhalfrenamedfile.h"
#include "jxsimulatedflashbed.h"
#include "jxsimulatedflashdevice.h"
#include "jxsimulatedsystem.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxvirtualclock.h"
#include "system/jxmacscsiservice.h"

namespace {

// Must equal the UUID given to the simulated flash in init(), so the description file and the raw
// flash device report the same device.
const char kUuid[] = "ZG20000000000001";
// Flash size passed to the bed in init(); addresses in the tests, such as 0x20000, must lie inside
// it.
const int kFlashSize = 0x40000;

// Deterministic 2000 bytes, so the test can rebuild the expected image later from the same call,
// including the 4 bytes at offset 148.
QByteArray imageFile()
{
    return JXTestPackage::seededBytes(2000, 7);
}

// The device's OS version is 1.0 against the package's 1.1, so by default the device is behind the
// package. The boot loader version matches the package's B1.00 unless a test passes another.
QByteArray deviceIni(int method, const QByteArray& bootLoader = "B1.00")
{
    return "[UUID]\nUUID=" + QByteArray(kUuid) + "\n[OS]\nVersion=1.0\n[BootLoader]\nVersion=" + bootLoader +
           "\n[IMG]\nUpdateMethod=" + QByteArray::number(method) + "\nLangVersion=01010101\n[IAP]\nNAME=GAL IAP\n";
}

// A package of image version 1.1: 4 KiB image at 0x10000, language area at 0x20000.
QByteArray releaseIni(const QByteArray& image = "[IMG]\nName=Dolvrane\nSize=4\nExt_FlashImageStartAddr=10000\n"
                                                "Ext_FlashLangStartAddr=20000\n",
                      const QByteArray& osVersion = "1.1", const QByteArray& langVersion = "01010101")
{
    // The image text ends inside its [IMG] section, so the appended LangVersion key lands in that
    // section too; callers that pass their own image keep [IMG] last for this reason.
    return image + "LangVersion=" + langVersion + "\n[OS]\nVersion=" + osVersion + "\n[BootLoader]\nVersion=B1.00\n";
}

// Copies only commandLength bytes of the recorded command, so it can be compared with a 10-byte
// cdb().
QByteArray commandBytes(const JXSimulatedFlashDevice::Command& command)
{
    return QByteArray(reinterpret_cast<const char*>(command.record.command), int(command.record.commandLength));
}

// Builds a 10-byte command block: opcode in byte 0, block number big-endian in bytes 4 and 5, area
// in byte 6, size code in byte 8, all else zero. For example, block 16 gives bytes 4 and 5 as 0x00
// and 0x10.
QByteArray cdb(quint8 opcode, int block, quint8 area, quint8 sizeCode)
{
    const char bytes[10] = {char(opcode),   0, 0, 0, char(block >> 8), char(block & 0xFF), char(area), 0,
                            char(sizeCode), 0};
    return QByteArray(bytes, 10);
}

} // namespace

// The closed-library software update with the device manager, a volume, and a simulated flash device for the
// device's return in IAP mode.
class TestJXGalDeviceUpdate : public QObject
{
    Q_OBJECT

    JXSimulatedFlashBed m_bed;
    // Set in init() to the "volume" subfolder of the bed's folder, so it changes with each test's
    // bed.
    QString m_volume;

    JXDeviceManager* manager() { return JXDaemon::getInstance()->getDeviceManager(); }

    // A registry row whose match text is the model name and whose factory makes a JXGalDevice, so
    // a found volume becomes a JXGalDevice client.
    static stRegDevInfo row(const QString& model)
    {
        stRegDevInfo info;
        info.code = QStringLiteral("ZG20");
        info.modelName = model;
        info.matchText = model;
        info.factory = &JXGalDevice::create;
        return info;
    }

    // The device as the manager's connected client on the volume; without a description file for a null ini.
    JXGalDevice* connect(const QByteArray& ini, const QString& model = QStringLiteral("Zelto20"))
    {
        // A null ini writes nothing, so the device is connected with no description file on the
        // volume.
        if (!ini.isNull())
            JXTestFiles::writeFile(m_volume + "/device.ini", ini);
        const stRegDevInfo info = row(model);
        manager()->onDevicePlugin(JXFSDeviceService::found(m_volume, &info, QString()));
        return qobject_cast<JXGalDevice*>(manager()->getConnectedDevice());
    }

    // The package always holds the seven base entries. Profile.bin and ProfileMap.txt are added
    // only for a non-null profile, which makes the profile step of method 2 run. The zip is always
    // written to the same "Total.zip" path, so each call replaces the last.
    QString package(const QByteArray& release, const QByteArray& profile = QByteArray())
    {
        JXTestPackage::Entries entries{{"release.ini", release},
                                       {"Dolvrane.bin", imageFile()},
                                       {"header.bin", QByteArray(100, 'H')},
                                       {"Dolvrane_eng_.lng", QByteArray(50, 'L')},
                                       {"eng.bft", QByteArray("STMPeng-english")},
                                       {"ger.bft", QByteArray("STMPger-german")},
                                       {"iap.bin", QByteArray("boot loader")}};
        if (!profile.isNull())
            entries << qMakePair(QStringLiteral("Profile.bin"), profile)
                    << qMakePair(QStringLiteral("ProfileMap.txt"), QByteArray("map"));
        const QString path = m_bed.folder()->filePath("Total.zip");
        JXTestFiles::writeFile(path, JXTestPackage::zipBytes(entries));
        return path;
    }

    // The action's end reaches the client on this thread: only then does it take the next one.
    static bool finish(JXClient* client)
    {
        // Waits at most 60 seconds; a timeout counts as failure just like an error reported by
        // getError().
        const bool ended = client->wait(60000);
        QCoreApplication::processEvents();
        return ended && !client->getError(nullptr);
    }

    static bool run(JXClient* client, const QString& file)
    {
        static_cast<void>(client->updateTotal(file, QString())); // finish() reports how the action ended
        return finish(client);
    }

    // A SCSI service with generic name "sg1" under the Zelto20 row, plugged in to stand for the
    // device's return in IAP mode; the manager takes ownership when it is plugged in.
    JXMacSCSIService* rawFlashService()
    {
        JXScsiDevice device;
        device.genericName = QStringLiteral("sg1");
        auto* service = new JXMacSCSIService(device);
        const stRegDevInfo info = row(QStringLiteral("Zelto20"));
        service->setRegistryDevInfo(&info);
        return service;
    }

    // Linear search over the manager's rows by match text; used to tell whether the "GAL IAP" row
    // was left behind.
    bool hasRow(const QString& match)
    {
        for (const stRegDevInfo& info : manager()->getRegistryDevices())
            if (info.matchText == match)
                return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        // No log handler of our own: the test checks the messages.
        QVERIFY(manager());
    }

    void init()
    {
        // Gives each test a fresh bed and flash, so commands and flash contents from the previous
        // test do not show.
        QVERIFY(m_bed.setUp(kFlashSize, JXSimulatedFlashBed::UserSubfolder));
        m_volume = m_bed.folder()->filePath("volume");
        // The volume needs a "Lang" folder from the start.
        QVERIFY(QDir().mkpath(m_volume + "/Lang"));
        m_bed.flash()->setUuid(kUuid);
        // Resets the library before each test, so a result set by GalSetUpdateProfileResult in one
        // test does not carry into the next.
        GalResetLibrary();
    }

    void cleanup()
    {
        static_cast<void>(manager()->disconnectDevice()); // clean-up: no device may be connected
        // A failed test leaves no row behind for the next one.
        manager()->unregisterDevice(QStringLiteral("GAL IAP"));
        m_bed.reset();
    }

    void methodTwoOverTwoVisits()
    {
        // 2 is the "changed" result in the profile data table below, the only one that leads to
        // "syncprofile.ini" on the volume.
        GalSetUpdateProfileResult(2);
        JXGalDevice* client = connect(deviceIni(2));
        QVERIFY(client);
        // 904 bytes, so that the 4096-byte image plus the profile comes to exactly 5000.
        const QByteArray profile(904, 'P');
        QVERIFY(run(client, package(releaseIni(), profile)));

        // First visit: the profile went through the library, the device waits to come back in IAP mode.
        QCOMPARE(client->getState(), JXClient::State_WaitForUpdate);
        QVERIFY(QFile::exists(m_volume + "/update.ini"));
        QVERIFY(QFile::exists(m_volume + "/syncprofile.ini"));
        // The library records the profile path into a 256-byte buffer; it is the volume path with
        // a trailing slash.
        char path[256];
        QVERIFY(GalRecordedUpdateProfile(0, path, sizeof path));
        QCOMPARE(QString(path), m_volume + "/");
        QCOMPARE(manager()->getRegistryDevices().first().matchText, QString("GAL IAP"));
        QVERIFY(m_bed.flash()->commands().isEmpty());
        // A row under the model's name that this client did not add.
        manager()->registerDevice(row("Zelto20"), false);

        manager()->onDevicePlugin(rawFlashService());
        QCOMPARE(manager()->getConnectedDevice(), client);
        QVERIFY(finish(client));
        QCOMPARE(client->getState(), JXClient::State_Idle);
        QVERIFY(!hasRow("GAL IAP"));
        QVERIFY(hasRow("Zelto20"));
        manager()->unregisterDevice("Zelto20");

        // Image: the file padded to 2048, header, language, filled to 4 KiB with the stamp last, then the profile:
        // 5000 bytes from block 16 erase and write blocks 16 and 17.
        QByteArray image = imageFile() + QByteArray(48, '\0') + QByteArray(100, 'H') + QByteArray(50, 'L');
        // After the file (2000), padding (48), header (100) and language (50), 2198 bytes are
        // used, so 1898 bytes of 0xFF fill up to 4096.
        image += QByteArray(4096 - image.size(), char(0xFF));
        // The last 4 bytes of the 4 KiB, at offset 4092, are taken from the image file's bytes 148
        // to 151.
        image.replace(4092, 4, imageFile().mid(148, 4));
        image += profile;
        QCOMPARE(image.size(), 5000);
        const QByteArray flash = m_bed.flash()->externalFlash();
        QCOMPARE(flash.mid(0x10000, 5000), image);
        QCOMPARE(qFromLittleEndian<quint32>(flash.constData() + 0x20000), 0x77A0B2C3u);
        QCOMPARE(int(quint8(flash[0x20008])), 2);

        // The commands are kept in the order sent, so the indexOf() comparisons below check that
        // order.
        QVector<QByteArray> sent;
        for (const JXSimulatedFlashDevice::Command& command : m_bed.flash()->commands())
            sent.append(commandBytes(command));
        // Block numbers count 4 KiB: 0x10000 / 4096 = 16, and 5000 bytes reach into block 17 but
        // not block 18, which is checked on its own.
        QVERIFY(sent.indexOf(cdb(0x2A, 16, 0x18, 1)) >= 0);
        QVERIFY(sent.indexOf(cdb(0x2A, 17, 0x18, 1)) > sent.indexOf(cdb(0x2A, 16, 0x18, 1)));
        QVERIFY(sent.indexOf(cdb(0x2A, 18, 0x18, 1)) < 0);
        QVERIFY(sent.indexOf(cdb(0x2A, 17, 0x0F, 8)) > sent.indexOf(cdb(0x2A, 17, 0x18, 1)));
        // The language area at 0x20000 is block 32 (0x20000 / 4096); it is written after both
        // image blocks.
        QVERIFY(sent.indexOf(cdb(0x2A, 32, 0x18, 1)) > sent.indexOf(cdb(0x2A, 17, 0x0F, 8)));
        QCOMPARE(sent.last(), QByteArray::fromHex("2800000000001A000100"));
        // The device is told of the update exactly once.
        QCOMPARE(m_bed.flash()->updateNotices(), 1);
    }

    // An image or boot-loader file that cannot take its name on the volume stops the update before "update.ini"
    // announces anything.
    void copyThatCannotTakeItsName_data()
    {
        // The "boot loader" row uses a boot loader older than the package's B1.00, and only that
        // row expects "iap.bin" to be copied.
        QTest::addColumn<QByteArray>("bootLoader");
        QTest::addColumn<QString>("blocked");
        QTest::newRow("image") << QByteArray("B1.00") << "IMG.bin";
        QTest::newRow("boot loader") << QByteArray("B0.90") << "iap.bin";
    }

    void copyThatCannotTakeItsName()
    {
        QFETCH(QByteArray, bootLoader);
        QFETCH(QString, blocked);
        JXGalDevice* client = connect(deviceIni(1, bootLoader));
        QVERIFY(client);
        // A folder with a file in it takes the target name, so the copy cannot be renamed into
        // place; the folder's content must survive.
        JXTestFiles::writeFile(m_volume + "/" + blocked + "/kept", "kept");
        QVERIFY(!run(client, package(releaseIni())));
        QCOMPARE(JXTestFiles::readAll(m_volume + "/" + blocked + "/kept"), QByteArray("kept"));
        QVERIFY(!QFile::exists(m_volume + "/update.ini"));
        // The temporary ".<name>.part" copy must not be left behind when the rename fails.
        QVERIFY(!QFile::exists(m_volume + "/." + blocked + ".part"));
        QCOMPARE(client->getState(), JXClient::State_Idle);
    }

    // A method the driver does not know installs nothing, and says so.
    void unknownUpdateMethod()
    {
        // Update method 3 is neither 1 nor 2.
        JXGalDevice* client = connect(deviceIni(3));
        QVERIFY(client);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("unknown update method 3"));
        QVERIFY(!run(client, package(releaseIni())));
        QVERIFY(!QFile::exists(m_volume + "/update.ini"));
        QVERIFY(!QFile::exists(m_volume + "/IMG.bin"));
        QCOMPARE(client->getState(), JXClient::State_Idle);
    }

    void bootLoaderR001_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("image");
        QTest::newRow("Zelto20plus: update.ini alone") << "Zelto20plus" << false;
        QTest::newRow("other models go on") << "Zelto20" << true;
    }

    void bootLoaderR001()
    {
        QFETCH(QString, model);
        QFETCH(bool, image);
        // Boot loader "R001" is passed together with the model, because the outcome depends on
        // both.
        JXGalDevice* client = connect(deviceIni(1, "R001"), model);
        QVERIFY(client);
        QVERIFY(run(client, package(releaseIni())));
        QVERIFY(QFile::exists(m_volume + "/update.ini"));
        QCOMPARE(QFile::exists(m_volume + "/IMG.bin"), image);
    }

    // Versions the device already has: "/update.ini" alone; the profile step of method 2 runs before.
    void profileStepWithoutFullUpdate_data()
    {
        // result is the value given to GalSetUpdateProfileResult; flagBlocked stops
        // "syncprofile.ini" from being written; sync is whether it is expected on the volume.
        QTest::addColumn<int>("result");
        QTest::addColumn<bool>("flagBlocked");
        QTest::addColumn<bool>("sync");
        QTest::newRow("changed") << 2 << false << true;
        QTest::newRow("taken") << 1 << false << false;
        QTest::newRow("failed") << 0 << false << false;
        QTest::newRow("changed, its flag cannot be written") << 2 << true << false;
    }

    void profileStepWithoutFullUpdate()
    {
        QFETCH(int, result);
        QFETCH(bool, flagBlocked);
        QFETCH(bool, sync);
        GalSetUpdateProfileResult(result);
        // A folder at the temporary name stops "syncprofile.ini" from being written, so the flag
        // after a changed profile cannot be set.
        if (flagBlocked)
            QVERIFY(QDir().mkpath(m_volume + "/.syncprofile.ini.part/blocked"));
        JXGalDevice* client = connect(deviceIni(2));
        QVERIFY(client);
        // A changed profile the device is not told of would be lost: no update starts without the flag.
        QCOMPARE(run(client, package(releaseIni("[IMG]\nName=Dolvrane\nSize=4\n", "1.0"), "profile")), !flagBlocked);
        QCOMPARE(QFile::exists(m_volume + "/syncprofile.ini"), sync);
        QCOMPARE(QFile::exists(m_volume + "/update.ini"), !flagBlocked);
        QCOMPARE(client->getState(), JXClient::State_Idle);
        QVERIFY(!hasRow("GAL IAP"));
    }

    // 120 + 1 + 120 characters on top of the bed's folder make the unpacked profile path longer
    // than the library's 256-byte buffer.
    void profilePathsLongerThanTheLibraryTakes()
    {
        // The unpacked package lies under a folder whose paths do not fit 256 bytes.
        JXEnv::getInstance()->setUserDataBaseFolder(
            m_bed.folder()->filePath(QString(120, 'u') + '/' + QString(120, 'v')));
        GalSetUpdateProfileResult(2);
        JXGalDevice* client = connect(deviceIni(2));
        QVERIFY(client);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("UpdateProfile refused"));
        // The refused profile step does not fail the update: "update.ini" is still written, but
        // the library records no path and no "syncprofile.ini" is made.
        QVERIFY(run(client, package(releaseIni("[IMG]\nName=Dolvrane\nSize=4\n", "1.0"), "profile")));
        char path[256];
        QVERIFY(!GalRecordedUpdateProfile(0, path, sizeof path));
        QVERIFY(!QFile::exists(m_volume + "/syncprofile.ini"));
        QVERIFY(QFile::exists(m_volume + "/update.ini"));
    }

    // Checked on the volume, before the device is sent into its boot loader.
    void hostilePackageIsRefusedBeforeEject_data()
    {
        // "Size" counts KiB. For overlapping areas, 8 KiB from 0x10000 ends at 0x12000, past the
        // language area at 0x11000. For block 65535, 0xFFFF000 / 4096 = 65535, and 8 KiB runs past
        // it. 0xFFFFFFFF is above the largest 31-bit address.
        QTest::addColumn<QByteArray>("image");
        QTest::newRow("overlapping areas") << QByteArray("[IMG]\nName=Dolvrane\nSize=8\nExt_FlashImageStartAddr=10000\n"
                                                         "Ext_FlashLangStartAddr=11000\n");
        QTest::newRow("past block 65535")
            << QByteArray("[IMG]\nName=Dolvrane\nSize=8\nExt_FlashImageStartAddr=FFFF000\n"
                          "Ext_FlashLangStartAddr=20000\n");
        QTest::newRow("address beyond 31 bits") << QByteArray("[IMG]\nName=Dolvrane\nSize=8\n"
                                                              "Ext_FlashImageStartAddr=FFFFFFFF\n");
        QTest::newRow("size 0") << QByteArray("[IMG]\nName=Dolvrane\nSize=0\n");
        QTest::newRow("empty name") << QByteArray("[IMG]\nName=\nSize=8\n");
    }

    void hostilePackageIsRefusedBeforeEject()
    {
        QFETCH(QByteArray, image);
        JXGalDevice* client = connect(deviceIni(2));
        QVERIFY(client);
        QVERIFY(!run(client, package(releaseIni(image))));
        QCOMPARE(client->getState(), JXClient::State_Idle);
        QVERIFY(!QFile::exists(m_volume + "/update.ini"));
        QVERIFY(!hasRow("GAL IAP"));
    }

    // What the update writes is chosen by the versions the device reports: without them nothing is written, and
    // the update fails as one that could not read the version. A description back after a miss updates by what it
    // says: a device that runs the package's versions gets the announcement alone, not the image again.
    void updateNeedsTheDeviceVersion_data()
    {
        QTest::addColumn<QByteArray>("ini"); // null: no description file
        QTest::addColumn<bool>("missingAtFirstQuestion");
        QTest::addColumn<bool>("refused");

        // Only the OS version changes to 1.1 (the boot loader line reads "Version=B1.00"), so the
        // device reports the package's versions.
        const QByteArray packageVersions = QByteArray(deviceIni(1)).replace("Version=1.0\n", "Version=1.1\n");
        QTest::newRow("no device.ini") << QByteArray() << false << true;
        // The [OS] section is dropped, so the device reports no image version.
        QTest::newRow("no image version")
            << QByteArray(deviceIni(1)).replace("[OS]\nVersion=1.0\n", "") << false << true;
        QTest::newRow("the package's versions, missing at the first question") << packageVersions << true << false;
    }

    void updateNeedsTheDeviceVersion()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, missingAtFirstQuestion);
        QFETCH(bool, refused);
        JXGalDevice* client = connect(ini);
        QVERIFY(client);
        if (missingAtFirstQuestion) {
            // While the replacement is under way, getTotal() finds no version (it is emptied, not
            // left as "x"); after finish() the description is back for the update.
            JXHalfRenamedFile replacement;
            QVERIFY(replacement.begin(m_volume + "/device.ini"));
            QString version = "x";
            QVERIFY(client->getTotal(version));
            QCOMPARE(version, QString());
            QVERIFY(replacement.finish());
        }
        // Taken before package() builds the zip, which lies outside the volume, so only the
        // update's own writes to the volume show in the comparison.
        const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(m_volume);
        const QString file = package(releaseIni());
        QCOMPARE(run(client, file), !refused);
        int code = -1;
        // Only the error code is read here; whether an error was set is already checked through
        // run().
        static_cast<void>(client->getError(&code)); // the flag is what run() gave
        QCOMPARE(code, refused ? JXClient::VersionUnreadError : 0);
        QCOMPARE(client->getState(), JXClient::State_Idle);
        QVERIFY(m_bed.flash()->commands().isEmpty());
        QVERIFY(!hasRow("GAL IAP"));
        JXTestFiles::FileSnapshot expected = before;
        if (!refused)
            expected.insert("update.ini", QByteArray());
        QCOMPARE(JXTestFiles::snapshot(m_volume), expected);
    }

    void waitingStateOnAVolume()
    {
        JXGalDevice* client = connect(deviceIni(2));
        QVERIFY(client);
        // The client is put straight into the waiting state with no second visit; running on a
        // volume must fail and return it to Idle.
        QVERIFY(client->setStateWithMatch(JXClient::State_Idle, JXClient::State_WaitForUpdate));
        QVERIFY(!run(client, QString()));
        QCOMPARE(client->getState(), JXClient::State_Idle);
        QVERIFY(m_bed.flash()->commands().isEmpty());
        // No "update.ini" or "syncprofile.ini" may be written in this case.
        QVERIFY(QDir(m_volume).entryList({"*.ini"}, QDir::Files) == QStringList({"device.ini"}));
    }

    void flashesFromAPackageFolder()
    {
        const QString folder = m_bed.folder()->filePath("restore");
        const QByteArray internal = JXTestPackage::seededBytes(3000, 1);
        const QByteArray external = JXTestPackage::seededBytes(5000, 2);
        JXTestFiles::writeFile(folder + "/release.ini", "Name=Fac\n");
        JXTestFiles::writeFile(folder + "/Fac.bin", internal);
        JXTestFiles::writeFile(folder + "/FacExData.bin", external);
        JXGalDevice* client = connect(deviceIni(2));
        QVERIFY(client);
        // Registering the SCSI device and giving the client the raw flash service lets
        // updateFlashes() write the flash directly, without the two visits.
        QVERIFY(client->registerSCSIDevice(QString()));
        client->setDeviceService(rawFlashService());

        QVERIFY(client->updateFlashes(folder));
        // A direct flash that succeeds leaves no "GAL IAP" row behind.
        QVERIFY(!hasRow("GAL IAP"));
        QCOMPARE(m_bed.flash()->internalFlash().left(3000), internal);
        QCOMPARE(m_bed.flash()->externalFlash().left(5000), external);

        // The image name in "release.ini" must stay inside the package folder; "../Fac" points
        // outside it and is refused.
        JXTestFiles::writeFile(folder + "/release.ini", "Name=../Fac\n");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("outside its folder"));
        QVERIFY(!client->updateFlashes(folder));
        QVERIFY(QFile::remove(folder + "/release.ini"));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("release.ini not found"));
        QVERIFY(!client->updateFlashes(folder));
    }
};

QTEST_GUILESS_MAIN(TestJXGalDeviceUpdate)
#include "tst_jxgaldeviceupdate.moc"
