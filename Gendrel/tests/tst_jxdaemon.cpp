/*
 * Drives the one daemon instance against a simulated system root and checks what its handlers pass
 * on: the model setters of the closed library, the trace log, the environment's forced-update
 * flags, the device manager's registry and the exported log archive. initTestCase initialises the
 * environment, installs the simulated root and only then asks for the daemon, and init clears the
 * library's model record before every slot. All slots share the daemon and its device manager, and
 * QtTest runs them in declaration order. The registry rows from the start tests therefore stay in
 * place, and the export slot at the end uses the client that startAnnouncesDeviceAlreadyPresent
 * left connected.
 */
#include <QtTest>

#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>

#include "compress/jxziputil.h"
#include "device/jxclient.h"
#include "device/jxdevicemanager.h"
#include "gal/libgal.h"
#include "jxclienttestdriver.h"
#include "jxdaemon.h"
#include "jxdaemonproxy.h"
#include "jxenv.h"
#include "jxsimulatedsystem.h"
#include "jxtestdevice.h"
#include "python/pqhelper.h"
#include "ridelog/ghtracelog.h"
#include "system/jxoperatingsystem.h"

namespace {

// What one of the closed library's model setters last received; null when it was not called.
QVariant recorded(int (*reader)(char*, int))
{
    // The reader fills the 64-byte buffer and returns zero when its setter was not called since
    // the last clear, which gives a null QVariant; otherwise the text is taken up to its first
    // zero byte.
    char buffer[64];
    if (!reader(buffer, sizeof buffer))
        return QVariant();
    return QByteArray(buffer);
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Any existing content is truncated; the result is true only when the file opened and every
    // byte was written, so a short write fails the caller's QVERIFY.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace

// The daemon of the updater's role, started against a simulated system; it stays alive until the process exits,
// as in the application, so its detection thread must stop when the application object goes away.
class TestJXDaemon : public QObject
{
    Q_OBJECT

    QTemporaryDir m_folder;
    // Created in initTestCase under the temporary folder and kept for the whole run, since the
    // daemon stays alive until the process exits.
    QScopedPointer<JXSimulatedSystem> m_system;
    // The folder that was current at start; the export slots check that the current folder is
    // handed back unchanged.
    QString m_appFolder;

    // Registry rows added through this manager by one slot are still there in later slots.
    JXDeviceManager* manager() { return JXDaemon::getInstance()->getDeviceManager(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_folder.isValid());
        m_appFolder = QDir::currentPath();
        JXEnv::getInstance()->init(QStringLiteral("both"), QStringLiteral("dorvupdate.log"));
        m_system.reset(new JXSimulatedSystem(m_folder.path() + QLatin1String("/root")));
        // The simulated root is installed before the daemon is first requested on the next line.
        JXOperatingSystem::setSystemRoot(m_system->root());
        QVERIFY(JXDaemon::getInstance());
        QCOMPARE(JXDaemon::getInstance(), JXDaemon::getInstance());
        // The instance is stable across calls and, with the role "both", is not the proxy type.
        QVERIFY(!dynamic_cast<JXDaemonProxy*>(JXDaemon::getInstance()));
    }

    // Runs before every slot, so recorded() returns null for any setter the current slot did not
    // reach.
    void init() { GalClearModelRecord(); }

    void connectedDevicePassesItsIdentity_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("bootLoader");
        QTest::addColumn<QVariant>("name");
        QTest::addColumn<QVariant>("image");
        QTest::addColumn<QVariant>("iap");
        // A null variant marks a setter that must not have been called; an empty but valid one
        // would mean it was called with nothing.
        const QVariant none;
        QTest::newRow("all fit") << "Zelto20"
                                 << "12"
                                 << "3" << QVariant("Zelto20") << QVariant("12") << QVariant("3");
        QTest::newRow("9 and 3 characters") << "Zelto20pl"
                                            << "123"
                                            << "456" << QVariant("Zelto20pl") << QVariant("123") << QVariant("456");
        QTest::newRow("10 and 4 characters") << "Zelto20plu"
                                             << "1234"
                                             << "4567" << none << none << none;
        QTest::newRow("empty versions") << "Zelto21"
                                        << ""
                                        << "" << QVariant("Zelto21") << none << none;
        // The limits count the bytes handed over, not the characters.
        QTest::newRow("9 characters, 10 bytes") << QString::fromUtf8("Zelto\xc3\xa9"
                                                                     "123")
                                                << QString::fromUtf8("\xc3\xa9"
                                                                     "12")
                                                << QString::fromUtf8("\xc3\xa9"
                                                                     "1")
                                                << none << none
                                                << QVariant(QByteArray("\xc3\xa9"
                                                                       "1"));
        // "é" takes two bytes in UTF-8, so this 8-character name is 9 bytes long and still fits,
        // and the one-byte versions fit too.
        QTest::newRow("8 characters, 9 bytes") << QString::fromUtf8("Zelto\xc3\xa9"
                                                                    "12")
                                               << "1"
                                               << "2"
                                               << QVariant(QByteArray("Zelto\xc3\xa9"
                                                                      "12"))
                                               << QVariant("1") << QVariant("2");
    }

    void connectedDevicePassesItsIdentity()
    {
        QFETCH(QString, model);
        QFETCH(QString, total);
        QFETCH(QString, bootLoader);
        QFETCH(QVariant, name);
        QFETCH(QVariant, image);
        QFETCH(QVariant, iap);
        TestDriver client;
        client.model = model;
        client.total = total;
        client.totalOk = true;
        client.bootLoader = bootLoader;

        // The connect handler is the call under test; it takes the identity from the driver's
        // fields set above.
        JXDaemon::getInstance()->onDeviceConnected(&client);
        QCOMPARE(GHTraceLog::getModelName(), model);
        QCOMPARE(recorded(&GalRecordedModelName).toByteArray(), name.toByteArray());
        // Checked separately because a null and an empty variant both give an empty byte array;
        // only isValid tells "not called" from "called with nothing".
        QCOMPARE(recorded(&GalRecordedModelName).isValid(), name.isValid());
        QCOMPARE(recorded(&GalRecordedModelIMG).toByteArray(), image.toByteArray());
        QCOMPARE(recorded(&GalRecordedModelIMG).isValid(), image.isValid());
        QCOMPARE(recorded(&GalRecordedModelIAP).toByteArray(), iap.toByteArray());
        QCOMPARE(recorded(&GalRecordedModelIAP).isValid(), iap.isValid());
    }

    void scriptBridgeStaysInert()
    {
        QVERIFY(!PythonCppBridge::getInstance());
        // A volume device reaches the bridge's calls, which are skipped while there is no bridge.
        JXDeviceService* service = JXFSDeviceService::found(m_folder.path(), nullptr, QString());
        service->getRegistryInfo()->modelName = QStringLiteral("Zelto99");
        QScopedPointer<JXClient> client(TestClient::create(service));
        JXDaemon::getInstance()->onDeviceConnected(client.data());
        QCOMPARE(recorded(&GalRecordedModelName).toByteArray(), QByteArray("Zelto99"));

        PythonCppBridge::init();
        PythonCppBridge* bridge = PythonCppBridge::getInstance();
        QVERIFY(bridge);
        // With a bridge present, yield and registerCallback(nullptr) both report false, and a
        // second connect still goes through.
        QVERIFY(!bridge->yield());
        QVERIFY(!bridge->registerCallback(nullptr));
        JXDaemon::getInstance()->onDeviceConnected(client.data());
        PythonCppBridge::cleanup();
        QVERIFY(!PythonCppBridge::getInstance());
        PythonCppBridge::init(); // only the first init makes one
        QVERIFY(!PythonCppBridge::getInstance());
    }

    void disconnectClearsForcedUpdates_data()
    {
        // Only the factory-restore state keeps the forced device update; the forced JX update is
        // cleared in every row.
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("deviceUpdateKept");
        QTest::newRow("idle") << int(JXClient::State_Idle) << false;
        QTest::newRow("waiting") << int(JXClient::State_WaitForUpdate) << false;
        QTest::newRow("factory restore") << int(JXClient::State_FactoryRestore) << true;
    }

    void disconnectClearsForcedUpdates()
    {
        QFETCH(int, state);
        QFETCH(bool, deviceUpdateKept);
        TestDriver client;
        // Moves the fresh driver from Idle to the row's state; the slot stops here if that move is
        // refused.
        QVERIFY(client.setStateWithMatch(JXClient::State_Idle, JXClient::State(state)));
        JXEnv* env = JXEnv::getInstance();
        // Both flags are raised first, so the disconnect is seen to clear them.
        env->setForceJXUpdate(true);
        env->setForceDeviceUpdate(true);
        JXDaemon::getInstance()->onDeviceDisconnected(&client);
        QVERIFY(!env->isForceJXUpdate());
        QCOMPARE(env->isForceDeviceUpdate(), deviceUpdateKept);
        // Clean-up: the state may have moved on.
        static_cast<void>(client.setStateWithMatch(JXClient::State(state), JXClient::State_Idle));
    }

    void exportLogWithoutLogsLeavesNothingBehind()
    {
        const QString folder = JXEnv::getInstance()->getUserDataBaseFolder();
        const QString zip = m_folder.path() + QLatin1String("/empty.zip");
        // A 3-byte file, so any other size afterwards shows that the export replaced or removed
        // it.
        QVERIFY(writeFile(zip, "old"));
        JXDaemon::getInstance()->exportLog(zip);
        QVERIFY(QFileInfo(zip).size() != 3); // the old file is gone
        // The export leaves no .txt copies behind in the user-data folder.
        QCOMPARE(QDir(folder).entryList({"*.txt"}, QDir::Files), QStringList());
        QCOMPARE(QDir::currentPath(), m_appFolder);
    }

    void startRegistersBuiltInRowsOnlyWhenAsked()
    {
        manager()->setManagedDeviceType(JXDeviceManager::DEVICE_TYPE_FIT);
        // start(false) adds none of the built-in rows.
        JXDaemon::getInstance()->start(false);
        QVERIFY(manager()->getRegistryDevices().isEmpty());

        JXDaemon::getInstance()->start(true);
        JXDaemon::getInstance()->start(true);
        const QVector<stRegDevInfo>& rows = manager()->getRegistryDevices();
        QCOMPARE(rows.size(), 20);
        QStringList codes;
        QStringList models;
        for (const stRegDevInfo& row : rows) {
            codes << row.code;
            models << row.modelName;
            // Every row carries a driver factory.
            QVERIFY(row.factory);
        }
        const QStringList builtInCodes = {"1207", "1206", "1102", "1105", "1104",
                                          "0901", "1103", "1004", "1003", "1101"};
        QCOMPARE(codes, builtInCodes + builtInCodes);
        // Only the first ten names are checked, in registration order; the last two share a name
        // under different codes.
        QCOMPARE(models.mid(0, 10), QStringList({"Zelto21", "Zelto20plus", "Zelto20", "Zelto40", "Zelto50CR", "Zelto50",
                                                 "Hemlar35", "Hemlar30", "Zelto35", "Zelto35"}));
        QCOMPARE(rows.at(0).matchText, QStringLiteral("VEXMOR:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA"));
        QCOMPARE(rows.at(1).matchText, QStringLiteral("Vexmor:zelto:Zelto:TIRNA Device:TIRNA MS:TIRNA"));
        QCOMPARE(rows.at(3).matchText, QStringLiteral("SAVOLK"));
        QVERIFY(rows.at(2).factory == rows.at(7).factory); // one driver for the heart-rate models
        QVERIFY(rows.at(2).factory != rows.at(8).factory);
    }

    void startAnnouncesDeviceAlreadyPresent()
    {
        // Registered in front of the built-in rows; the stick's UUID starts with its code.
        manager()->registerDevice(testRow(QStringLiteral("Zelto99"), QStringLiteral("ZE01")), true);
        // The slot stops here if the simulated system cannot add the stick under the temporary
        // folder.
        QVERIFY(m_system->addVexmorStick(m_folder.path() + QLatin1String("/stick")));
        QSettings settings(JXEnv::getInstance()->getJXSettingPath(), QSettings::IniFormat);
        // A minimum JX version under the model's group; with it, the announcement ends in one
        // forced-update check on the client and the environment's forced JX update flag being set.
        settings.setValue(QStringLiteral("Zelto99/MinJXVer"), QStringLiteral("9.0.0.0"));
        // Writes the value to disk before start runs.
        settings.sync();

        JXDaemon::getInstance()->start(false);
        // The volumes are searched on a worker: the stick is announced when the search is back, to the daemon as a
        // listener (the start itself checks only a device it found at once, a raw-flash one).
        QTRY_VERIFY(JXDaemon::getInstance()->getClient());
        // The announced client is expected to be the test client made through the registered row.
        auto* client = dynamic_cast<TestClient*>(JXDaemon::getInstance()->getClient());
        QVERIFY(client);
        QCOMPARE(recorded(&GalRecordedModelName).toByteArray(), QByteArray("Zelto99"));
        QCOMPARE(GHTraceLog::getModelName(), QStringLiteral("Zelto99"));
        QCOMPARE(client->forceUpdateChecks.load(), 1);
        QVERIFY(JXEnv::getInstance()->isForceJXUpdate());
    }

    void exportLogPacksLogsAndClientData()
    {
        const QString folder = JXEnv::getInstance()->getUserDataBaseFolder();
        QVERIFY(writeFile(folder + QLatin1String("/jx.log"), "library log\n"));
        QVERIFY(writeFile(folder + QLatin1String("/jxuser.log"), "user log\n"));
        // The client left connected by startAnnouncesDeviceAlreadyPresent supplies the
        // Zelto99flash.dat entry in the archive.
        QVERIFY(JXDaemon::getInstance()->getClient());
        QVERIFY(QDir::setCurrent(m_folder.path()));
        // Restores the program's folder when the slot returns, even after a failed check.
        const auto backHome = qScopeGuard([this] { QDir::setCurrent(m_appFolder); });
        const QString zip = QStringLiteral("export.zip"); // relative to the caller's folder
        JXDaemon::getInstance()->exportLog(zip);
        // The folder the export borrowed is given back as the caller had it, not set to the program's own.
        QCOMPARE(QDir::currentPath(), m_folder.path());

        const QString unpacked = m_folder.path() + QLatin1String("/unpacked");
        QVERIFY(QDir().mkpath(unpacked));
        JXZipUtil unzip;
        QVERIFY(unzip.decompress(m_folder.path() + QLatin1String("/export.zip"), unpacked));
        // The logs are packed under .txt names, jx.log as jxlog.txt and jxuser.log as
        // jxuserlog.txt, next to the client's data.
        QCOMPARE(QDir(unpacked).entryList(QDir::Files, QDir::Name),
                 QStringList({"Zelto99flash.dat", "jxlog.txt", "jxuserlog.txt"}));
        QFile log(unpacked + QLatin1String("/jxlog.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray("library log\n"));
        // The copies are gone, the logs stay.
        QCOMPARE(QDir(folder).entryList({"*.txt", "*.dat"}, QDir::Files), QStringList());
        QVERIFY(QFile::exists(folder + QLatin1String("/jx.log")));
    }
};

// The macro creates a QCoreApplication and runs the private slots in declaration order.
QTEST_GUILESS_MAIN(TestJXDaemon)
#include "tst_jxdaemon.moc"
