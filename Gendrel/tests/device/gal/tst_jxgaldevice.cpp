/*
 * Runs the client for one device family against a temporary folder that acts as its volume. It
 * covers the getters fed from device.ini, image metadata taken from a release file, registration
 * with the shared device manager, the boot-loader copy, profile conversion through a script
 * module, and the refusal of shared data. Each test gets a fresh folder named after itself and
 * builds devices through makeDevice, so no two tests share a volume. The description file is read
 * on first use and a good reading is kept; a failed or empty reading is retried on the next
 * question.
 */
#include <QtTest>

#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include "device/gal/jxgaldevice.h"
#include "device/jxdevicemanager.h"
#include "device/volume/jxfsdeviceservice.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "jxguardeddescription.h"
#include "jxhalfrenamedfile.h"
#include "jxsharetable.h"
#include "jxtestfiles.h"
#include "python/galapi.h"

namespace {

// Fills every getter's section at once: the IAP name is quoted and padded so its unquoting and
// trimming show, and [JX] Version is what getRequiredJX returns when read first.
const char kFullIni[] = "[UUID]\nUUID=AB12-3456\n[OS]\nVersion=1.10\n[JX]\nVersion=2.0.1\n[BootLoader]\nVersion=B2.05\n"
                        "[IMG]\nLangVersion=01020310\n[CAP]\nCOM=GPS\n[LaunchSec]\nVersion=1.0.0.1\n"
                        "[IAP]\nNAME=\"  Boot Loader  \"\n";

} // namespace

// The closed-library client's description file, getters, image description, registration and boot-loader copy.
class TestJXGalDevice : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // The current test's volume folder, set by init before each test.
    QString m_volume;

    // The row's code and model stand for the registry match; the device sees the volume only
    // through the file-system service built from them.
    std::unique_ptr<JXGalDevice> makeDevice(const QString& model = QStringLiteral("Zelto20"))
    {
        stRegDevInfo row;
        row.code = QStringLiteral("AB12");
        row.modelName = model;
        std::unique_ptr<JXGalDevice> device(new JXGalDevice);
        device->setDeviceService(JXFSDeviceService::found(m_volume, &row, QString()));
        return device;
    }

    // device.ini at the volume root is the file every getter reads.
    void writeIni(const QByteArray& text) { JXTestFiles::writeFile(m_volume + "/device.ini", text); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        // The environment comes first: requiredVersion writes to its settings path and shareTable
        // expects its temporary folder.
        JXEnv::getInstance()->init(QStringLiteral("both"), QStringLiteral("dorvupdate.log"));
        // The shared manager must exist, since registeredRowForTheReturn adds a row to it and
        // removes it again.
        QVERIFY(JXDaemon::getInstance()->getDeviceManager());
    }

    void init()
    {
        // The folder is removed and made again, so nothing left from an earlier run can answer a
        // getter.
        m_volume = m_folder.filePath(QTest::currentTestFunction());
        QDir(m_volume).removeRecursively();
        QVERIFY(QDir().mkpath(m_volume));
    }

    void descriptionFileFillsTheGetters()
    {
        writeIni(kFullIni);
        auto device = makeDevice();
        QString text;
        QVERIFY(device->getUUID(text));
        QCOMPARE(text, QString("AB12-3456"));
        QVERIFY(device->getTotal(text));
        QCOMPARE(text, QString("1.10"));
        QVERIFY(device->getBootloader(text));
        QCOMPARE(text, QString("B2.05"));
        QVERIFY(device->getLaunchsec(text));
        QCOMPARE(text, QString("1.0.0.1"));
        QVERIFY(device->getAP(text));
        // The full file gives no value for this getter, yet it answers true with empty text.
        QCOMPARE(text, QString());
        QVERIFY(device->getIapName(text));
        // The quotes and outer spaces of "  Boot Loader  " are gone.
        QCOMPARE(text, QString("Boot Loader"));
        QCOMPARE(device->getLangVersion(), QString("01020310"));
        QVERIFY(device->getDrive(text));
        QCOMPARE(text, m_volume);
        QVERIFY(device->isExist());

        // Read once: a changed file is not read again.
        writeIni("[OS]\nVersion=9.99\n");
        // The first reading stands: 1.10, not the 9.99 now on disk.
        QVERIFY(device->getTotal(text));
        QCOMPARE(text, QString("1.10"));
    }

    // A description file that is a link, or larger than any description file, is not read.
    void guardedDescriptionFile_data() { JXGuardedDescription::addRows(); }

    void guardedDescriptionFile()
    {
        QFETCH(bool, link);
        JXGuardedDescription::place(m_volume + QLatin1String("/device.ini"),
                                    m_folder.filePath(QStringLiteral("outside.ini")), kFullIni, link);
        // If the link or oversize file could not be placed, the device is not built.
        if (QTest::currentTestFailed())
            return;
        auto device = makeDevice();
        QVERIFY(!device->readDeviceIni());
        QString uuid = QStringLiteral("x");
        // A refused file still lets getUUID answer true, but it clears the caller's text.
        QVERIFY(device->getUUID(uuid));
        QCOMPARE(uuid, QString());
    }

    void missingOrSparseDescriptionFile()
    {
        auto device = makeDevice();
        QVERIFY(!device->readDeviceIni());
        QString text = "x";
        // With no file the getter answers false and clears the text it was given.
        QVERIFY(!device->getBootloader(text));
        QCOMPARE(text, QString());
        // A missing file is no answer: it is looked for again, and once it is there the device is known.
        writeIni(kFullIni);
        QVERIFY(device->getUUID(text));
        QCOMPARE(text, QString("AB12-3456"));

        writeIni("[LaunchSec]\nOther=1\n");
        auto sparse = makeDevice();
        QVERIFY(sparse->getLaunchsec(text));
        // A LaunchSec section without Version gives the default 0.0.0.0.
        QCOMPARE(text, QString("0.0.0.0"));
    }

    // A description file missing for a moment (a copy renamed over it, which a FAT volume served through FUSE does
    // by taking the old file away first), or caught saying nothing, is no answer: the next question reads it again.
    // A good reading stays, whatever a later reading meets.
    void descriptionReadAgainUntilItReads()
    {
        const QString file = m_volume + "/device.ini";
        // UpdateMethod=2 is added so that a later good reading can be told from the default.
        writeIni(QByteArray(kFullIni).replace("[IMG]\n", "[IMG]\nUpdateMethod=2\n"));
        JXHalfRenamedFile replacement;
        QVERIFY(replacement.begin(file));
        auto device = makeDevice();
        QString text = "x";
        QVERIFY(device->getUUID(text));
        // While the file is taken away, the UUID comes back empty and the update method is the
        // default 1.
        QCOMPARE(text, QString());
        QCOMPARE(device->getUpdateMethod(), 1);

        QVERIFY(replacement.finish());
        QVERIFY(device->getUUID(text));
        QCOMPARE(text, QString("AB12-3456"));
        QCOMPARE(device->getUpdateMethod(), 2);

        QVERIFY(replacement.begin(file));
        QVERIFY(!device->readDeviceIni());
        QVERIFY(replacement.finish());
        writeIni("[LaunchSec]\nOther=1\n");
        // A file that holds no version counts as no reading, so every value from the good reading
        // stays.
        QVERIFY(!device->readDeviceIni());
        QVERIFY(device->getTotal(text));
        QCOMPARE(text, QString("1.10"));
        QVERIFY(device->getLaunchsec(text));
        QCOMPARE(text, QString("1.0.0.1"));
        QCOMPARE(device->getUpdateMethod(), 2);
    }

    void osVersionText_data()
    {
        QTest::addColumn<QString>("bootLoader");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QString>("expected");
        // The boot loader loses its leading B, and an eight-character language version adds a
        // fifth part, 12310; seven or nine characters add nothing.
        QTest::newRow("pairs") << "B2.05" << "01020310" << true << "1.10.2.05.12310";
        QTest::newRow("seven characters") << "B2.05" << "0102031" << true << "1.10.2.05";
        QTest::newRow("nine characters") << "B2.05" << "010203100" << true << "1.10.2.05";
        // With no boot-loader version the call answers false and gives only the OS version.
        QTest::newRow("no boot loader") << "" << "01020310" << false << "1.10";
    }

    void osVersionText()
    {
        QFETCH(QString, bootLoader);
        QFETCH(QString, language);
        QFETCH(bool, result);
        QFETCH(QString, expected);
        writeIni(QStringLiteral("[OS]\nVersion=1.10\n[BootLoader]\nVersion=%1\n[IMG]\nLangVersion=%2\n")
                     .arg(bootLoader, language)
                     .toLatin1());
        QString text;
        QCOMPARE(makeDevice()->getOS(text), result);
        QCOMPARE(text, expected);
    }

    void requiredVersion()
    {
        {
            QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
            settings.setValue("Zelto20/MinJXVer", "3.1");
        }
        writeIni("[OS]\nVersion=1.0\n");
        // With no [JX] section, the per-model MinJXVer setting supplies the answer.
        QCOMPARE(makeDevice()->getRequiredJX(), QString("3.1"));
        // Another getter read the file first: its value stands, empty or not.
        auto device = makeDevice();
        QString text;
        static_cast<void>(device->getTotal(text)); // the text is compared below
        // Because getTotal read the file first, the empty value stands even though the setting
        // holds 3.1.
        QCOMPARE(device->getRequiredJX(), QString());
        writeIni(kFullIni);
        // A [JX] Version in the file takes the place of the setting.
        QCOMPARE(makeDevice()->getRequiredJX(), QString("2.0.1"));
    }

    void imageDescription_data()
    {
        QTest::addColumn<QByteArray>("release");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("imageStart");
        QTest::addColumn<bool>("usable");
        // Every row expects a hex image address (10000 gives 0x10000), and the unreadable "zz"
        // leaves the language address at 0.
        const QByteArray tail = "Ext_FlashImageStartAddr=10000\nExt_FlashLangStartAddr=zz\nLangVersion=01020310\n";
        // Size counts units of 1024, so 1000 gives 1024000.
        QTest::newRow("package") << "[IMG]\nName=Dolvrane\nSize=1000\n" + tail << "Zelto20" << "Dolvrane" << 1024000
                                 << 0x10000 << true;
        // With no release file, the name and size come from the model alone, and models without a
        // built-in name are unusable.
        QTest::newRow("no file, Zelto21") << QByteArray() << "Zelto21" << "DolvraneBR" << 985088 << 0 << true;
        QTest::newRow("no file, Zelto20plus") << QByteArray() << "Zelto20plus" << "DolvranePlus" << 985088 << 0
                                              << true;
        QTest::newRow("no file, other model") << QByteArray() << "Zelto20" << "" << 985088 << 0 << false;
        QTest::newRow("size 0") << "[IMG]\nName=D\nSize=0\n" + tail << "Zelto20" << "D" << 0 << 0x10000 << false;
        // 2097152 × 1024 = 2^31 does not fit in an int, so the size becomes 0 and the image is
        // unusable.
        QTest::newRow("size overflows") << "[IMG]\nName=D\nSize=2097152\n" + tail << "Zelto20" << "D" << 0 << 0x10000
                                        << false;
        QTest::newRow("address beyond 31 bits")
            << QByteArray("[IMG]\nName=D\nSize=10\nExt_FlashImageStartAddr=FFFFFFFF\n") << "Zelto20" << "D" << 10240 << -1 << false;
        QTest::newRow("empty name") << QByteArray("[IMG]\nName=\nSize=10\n") << "Zelto20" << "" << 10240 << 0 << false;
        // A name that climbs out of the package folder is kept in the info but marked unusable.
        QTest::newRow("name leaves the package") << QByteArray("[IMG]\nName=../x\nSize=10\n") << "Zelto20" << "../x" << 10240 << 0
                                                 << false;
    }

    void imageDescription()
    {
        QFETCH(QByteArray, release);
        QFETCH(QString, model);
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(int, imageStart);
        QFETCH(bool, usable);
        const QString path = m_volume + "/release.ini";
        // A null release means no file is written at all, unlike an empty one.
        if (!release.isNull())
            JXTestFiles::writeFile(path, release);
        const JXClient::ImageMetaInfo info = makeDevice(model)->getImageMetaInfo(path);
        QCOMPARE(info.name, name);
        QCOMPARE(info.size, size);
        QCOMPARE(info.imageStartAddr, imageStart);
        QCOMPARE(info.langStartAddr, 0);
        QCOMPARE(JXGalDevice::isUsableImageMetaInfo(info), usable);
    }

    void registeredRowForTheReturn_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("product");
        QTest::addColumn<QString>("match");
        // A product string becomes the match in upper case.
        QTest::newRow("product") << QByteArray(kFullIni) << "tirna ms" << "TIRNA MS";
        // With no product, the trimmed IAP name is the match.
        QTest::newRow("IAP name") << QByteArray(kFullIni) << "" << "Boot Loader";
        // With neither a product nor an IAP name, the model name is used.
        QTest::newRow("model name") << QByteArray("[UUID]\nUUID=CD34\n") << "" << "Zelto20";
    }

    void registeredRowForTheReturn()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, product);
        QFETCH(QString, match);
        writeIni(ini);
        auto device = makeDevice();
        JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
        const int before = manager->getRegistryDevices().size();
        QVERIFY(device->registerSCSIDevice(product));
        QCOMPARE(manager->getRegistryDevices().size(), before + 1);
        // The new row is expected at the front of the registry list.
        const stRegDevInfo row = manager->getRegistryDevices().first();
        QCOMPARE(row.matchText, match);
        QCOMPARE(row.modelName, QString("Zelto20"));
        QString uuid;
        static_cast<void>(device->getUUID(uuid)); // the UUID is compared below
        // The row's code is the first four characters of the UUID.
        QCOMPARE(row.code, uuid.left(4));
        QVERIFY(row.factory == &JXGalDevice::create);
        QCOMPARE(device->registeredSCSIMatch(), match);
        // Unregistering restores the shared manager's count before the next row runs.
        manager->unregisterDevice(match);
        QCOMPARE(manager->getRegistryDevices().size(), before);
    }

    void bootLoaderCopy()
    {
        auto device = makeDevice();
        const QString package = m_folder.filePath("package");
        // With no iap.bin in the package, the copy fails and leaves nothing on the volume.
        QVERIFY(!device->copyIAPBin(package));
        QVERIFY(!QFile::exists(m_volume + "/iap.bin"));

        const QByteArray bytes(70000, '\x5a');
        JXTestFiles::writeFile(package + "/iap.bin", bytes);
        QVERIFY(device->copyIAPBin(package));
        QCOMPARE(JXTestFiles::readAll(m_volume + "/iap.bin"), bytes);

        // A volume that cannot take the file.
        QVERIFY(QDir(m_volume).removeRecursively());
        // Once the volume folder is gone, the copy answers false.
        QVERIFY(!device->copyIAPBin(package));
    }

    void profileThroughLibraryAndModule()
    {
        // The key is written percent-encoded, and the XML shows it decoded as "User Name".
        JXTestFiles::writeFile(m_volume + "/Profile/profile.ini", "[Profile]\nWeight=70\nUser%20Name=Ann\n");
        auto device = makeDevice();
        const QString xml = m_volume + "/out/profile.xml";
        QDir().mkpath(m_volume + "/out");
        QVERIFY(device->prepareUploadProfile(xml));
        const QByteArray document = JXTestFiles::readAll(xml);
        QVERIFY(document.contains("<settings>"));
        QVERIFY(document.contains("name=\"User Name\" value=\"Ann\""));

        QVERIFY(device->saveProfile({{"Weight", "71"}, {"Height", "180"}}));
        QSettings written(m_volume + "/Profile/profile.ini", QSettings::IniFormat);
        QCOMPARE(written.value("Profile/Weight").toString(), QString("71"));
        QCOMPARE(written.value("Profile/Height").toString(), QString("180"));
        // Saving writes only the keys it was given, and the others are dropped.
        QVERIFY(!written.contains("Profile/User Name"));

        // An empty profile still goes through the module, and the device gets an empty one.
        QVERIFY(device->saveProfile({}));
        // An empty map leaves an empty profile file.
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Profile/profile.ini"), QByteArray());
    }

    void profileFailures()
    {
        bool called = false;
        // The recorder replaces galapi and defines only CreateProfileXml, so called shows whether
        // the module was asked.
        auto recorder = std::make_shared<JXScriptModule>("galapi");
        recorder->define("CreateProfileXml", [&called](const QVariantList&) {
            called = true;
            return QVariant(true);
        });
        JXScriptModule::setModule("galapi", recorder);
        auto device = makeDevice();
        // The library cannot read the profile: the module is not asked.
        QVERIFY(!device->prepareUploadProfile(m_volume + "/profile.xml"));
        QVERIFY(!called);

        JXTestFiles::writeFile(m_volume + "/Profile/profile.ini", "[Profile]\nWeight=70\n");
        // The module lacks the function, or is missing.
        QVERIFY(!device->saveProfile({{"Weight", "1"}}));
        JXScriptModule::setModule("galapi", nullptr);
        QVERIFY(!device->prepareUploadProfile(m_volume + "/profile.xml"));
        QVERIFY(!device->saveProfile({{"Weight", "1"}}));
        // The built-in modules come back for later tests, and none of the failures touched the
        // profile.
        JXScriptModule::restoreBuiltins();
        QCOMPARE(JXTestFiles::readAll(m_volume + "/Profile/profile.ini"), QByteArray("[Profile]\nWeight=70\n"));

        // No volume: the library is never handed the separator alone.
        JXGalDevice detached;
        QVERIFY(!detached.prepareUploadProfile(m_volume + "/profile.xml"));
        QVERIFY(!detached.saveProfile({{"Weight", "1"}}));

        // Share data reaches nothing on this family.
        QVERIFY(!device->setShareData(m_folder.filePath("share.zip")));
    }

    // The family stores no shared file: every package that holds one answers false.
    void shareTable_data() { JXShareTable::addRows(false); }

    void shareTable()
    {
        QFETCH(QByteArray, package);
        writeIni(kFullIni);
        auto device = makeDevice();
        const QString zip = m_folder.filePath(QStringLiteral("table.zip"));
        QVERIFY(JXShareTable::writePackage(zip, package));
        JXShareTable::Outcome outcome; // the family holds no routes or workouts
        outcome.answer = device->setShareData(zip);
        // Unpacked shares are expected under galshare in the temporary folder, and the table
        // checks that nothing was left there.
        outcome.unpackFolder = JXEnv::getInstance()->getTmpFolder() + QLatin1String("/galshare");
        QCOMPARE(JXShareTable::mismatch(outcome), QString());
    }

    void firstReadersOnTwoThreads()
    {
        writeIni(kFullIni);
        auto device = makeDevice();
        QString first;
        QString second;
        // The two UUIDs are compared below.
        std::unique_ptr<QThread> other(QThread::create([&] { static_cast<void>(device->getUUID(second)); }));
        other->start();
        static_cast<void>(device->getUUID(first)); // the two UUIDs are compared below
        // The 60-second bound turns a hang into a failure.
        QVERIFY(other->wait(60000));
        QCOMPARE(first, QString("AB12-3456"));
        // Both first readers get the same UUID.
        QCOMPARE(second, first);
    }
};

QTEST_GUILESS_MAIN(TestJXGalDevice)
#include "tst_jxgaldevice.moc"
