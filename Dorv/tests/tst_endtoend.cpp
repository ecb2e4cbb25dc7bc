#include <QtTest>

#include <QDataStream>
#include <QJsonDocument>
#include <QLabel>
#include <QMovie>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cerrno>

#include "device/jxclient.h"
#include "device/jxdevicejobs.h"
#include "device/volume/jxfsdeviceservice.h"
#include "system/jxdetectdevice.h"
#include "dorvapp.h"
#include "dorvcontroller.h"
#include "jxdaemon.h"
#include "jxclock.h"
#include "jxenv.h"
#include "jxfilecallwatch.h"
#include "jxrealmount.h"
#include "jxsimulatedsystem.h"
#include "jxslowvolume.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "messageboxanswerer.h"
#include "reriduruclient.h"
#include "testhttpserver.h"

namespace {

const char* const kQueryPath = "/versions/index";
// The updater's answer to a plug, a pull or a press comes from its own threads, as fast as a loaded machine lets
// them run: it is waited for as it comes, and this bound only ends a test that would otherwise hang.
const int kEventMs = 120000;
const char* const kPackagePath = "/packages/Total.zip";
const QString kModel = QStringLiteral("Zelto");
const QByteArray kDescription = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000001\n"
                                "[OS]\nVersion=1.0.0.1\n[BootLoader]\nVersion=B1\n";

// Made in main before the application, because the start-up reads them.
QTemporaryDir* s_folder = nullptr;
JXSimulatedSystem* s_system = nullptr;
TestHttpServer* s_server = nullptr;

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QByteArray expiryBytes(quint32 expiry)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << expiry;
    return bytes;
}

QString translated(const char* context, const char* text)
{
    return QCoreApplication::translate(context, text);
}

// The clock in use, except that its first reading once the file-update driver has written a file beside its place
// under the given hidden name waits until the test lets it go: that reading starts the copy's read-back, so the
// device can be pulled between the write and the read-back.
class HeldClock : public JXClock
{
public:
    explicit HeldClock(const QString& partFile) : m_partFile(partFile), m_clock(JXClock::instance()) {}

    void sleep(qint64 milliseconds) override { m_clock->sleep(milliseconds); }
    bool wait(QWaitCondition& condition, QMutex& mutex, qint64 milliseconds) override
    {
        return m_clock->wait(condition, mutex, milliseconds);
    }
    qint64 now() override
    {
        // Never the test's own thread, which lets it go.
        if (QThread::currentThread() != QCoreApplication::instance()->thread() && !m_passed.loadAcquire() &&
            QFileInfo::exists(m_partFile)) {
            m_passed.storeRelease(1);
            held.release();
            released.acquire();
        }
        return m_clock->now();
    }

    QSemaphore held;
    QSemaphore released;

private:
    const QString m_partFile;
    JXClock* const m_clock;
    QAtomicInt m_passed;
};

// Every connected client's drive, as the manager announces it.
class ConnectedDrives : public JXDeviceManagerListener
{
public:
    QStringList drives;
    void onDeviceConnected(JXClient* client) override
    {
        QString drive;
        drives << (client->getDrive(drive) ? drive : QStringLiteral("no drive"));
    }
    void onDeviceDisconnected(JXClient*) override {}
    void onDeviceEjected(JXClient*) override {}
    void onDeviceActionDone(JXClient*, int) override {}
};

} // namespace

// The whole updater against a local update server and a simulated device: the real start-up, daemon, device
// manager, detection thread, platform discovery, file-update driver, controller and screens. The user's part is
// played by pressing the screens' buttons.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void softwareUpdate_data();
    void softwareUpdate();
    void completionShowsDevicePluggedLater();
    void hostileModelNameStaysInside();
    void slowMarkLeavesTheWindowResponsive();
    void updateWhileAnotherDevicesMarkFlushes();
    void pullDuringAnImageFlush();
    void barFollowsASlowUpdate();
    void anotherDeviceBeforeTheFirstAction_data();
    void anotherDeviceBeforeTheFirstAction();
    void anotherDeviceBeforeTheSpaceTest();
    void stickPulledDuringItsTakeUpLeavesNothing_data();
    void stickPulledDuringItsTakeUpLeavesNothing();
    void deviceWithoutAUuid_data();
    void deviceWithoutAUuid();
    void stickRemountedWhileItIsSearched_data();
    void stickRemountedWhileItIsSearched();
    void stickRemountedOverAndOver_data();
    void stickRemountedOverAndOver();
    void stickPluggedAgainAtOnce_data();
    void stickPluggedAgainAtOnce();

private:
    // The volume's path (the next one when empty), assistance data fresh today there and on the computer (no
    // assistance action competes with an update), the stick plugged, recognised and asked for its update; the
    // device's client.
    JXClient* plugReadyForUpdate(QString& volume);
    // Writes assistance data fresh today to the volume and the computer's cache.
    bool freshAssistanceData(const QString& volume);
    // Updates the connected client's device at volume to 2.0.0.0 from the window, and checks the images there.
    void updateShownDevice(JXClient* client, const QString& volume);
    // Presses "Update Software" and confirms in the dialog.
    void startUpdate();
    // A Vexmor stick of its own disk name, mounted on volume, whose description file gives the model and versions.
    bool plugStick(const QString& volume, const QByteArray& description = kDescription);
    // The disk of the number-th stick plugged.
    static JXSimulatedSystem::Disk stickDisk(int number);
    void pressUpdateSoftware();
    // Device B, of A's model and running 3.0, in place of the volume shown, as the next stick at the same mount point
    // is before the unplug search answers: "mount" puts B's own folder there (another root), "root" gives A's root
    // B's files (the numbers of the root stay, as on a kernel that gives a FAT volume of the same disk name the device
    // number and root inode of the one before). A's files go to volume + "-A".
    static bool putDeviceB(const QString& volume, const QString& how);
    // The server offers version 2.0.0.0: a package with a newer boot loader and system image.
    bool serveUpdate(const QByteArray& bootImage, const QByteArray& osImage);

    QScopedPointer<QTemporaryDir> m_userData;
    QScopedPointer<MessageBoxAnswerer> m_answerer;
    QString m_diskName;
    int m_diskNumber = 0;
    QByteArray m_package;
};

void TestEndToEnd::initTestCase()
{
    m_answerer.reset(new MessageBoxAnswerer);
    DorvApp* app = DorvApp::instance();
    QVERIFY(app);
    QCOMPARE(app->init(), 0);
    app->getController()->start();
    QVERIFY(!JXDaemon::getInstance()->getClient());
}

void TestEndToEnd::init()
{
    m_userData.reset(new QTemporaryDir);
    QVERIFY(m_userData->isValid());
    JXEnv::getInstance()->setUserDataBaseFolder(m_userData->path());
    m_answerer->boxes.clear();
    m_diskName.clear();
}

void TestEndToEnd::cleanup()
{
    if (!m_diskName.isEmpty() && JXDaemon::getInstance()->getClient()) {
        s_system->pull(m_diskName);
        QTRY_VERIFY_WITH_TIMEOUT(!JXDaemon::getInstance()->getClient(), kEventMs);
    }
    m_userData.reset();
}

bool TestEndToEnd::plugStick(const QString& volume, const QByteArray& description)
{
    if (!writeFile(volume + "/System/device.txt", description))
        return false;
    const JXSimulatedSystem::Disk disk = stickDisk(++m_diskNumber);
    m_diskName = disk.name;
    return s_system->addDisk(disk) && s_system->addPartition(disk.name, disk.name + "1", disk.minor + 1) &&
           s_system->mount(disk.name + "1", volume);
}

JXSimulatedSystem::Disk TestEndToEnd::stickDisk(int number)
{
    JXSimulatedSystem::Disk disk;
    disk.name = QStringLiteral("sd") + QChar('b' + number);
    disk.minor = quint32(16 * number);
    disk.host = 6 + number;
    disk.genericName = QStringLiteral("sg%1").arg(number);
    return disk;
}

bool TestEndToEnd::serveUpdate(const QByteArray& bootImage, const QByteArray& osImage)
{
    m_package =
        JXTestPackage::packageBytes("[BootLoader]\nName=boot.bin\nVersion=B2\n[OS]\nName=os.bin\nVersion=2.0.0.0\n",
                                    {{"boot.bin", bootImage}, {"os.bin", osImage}});
    const QVariantList reply{QVariantMap{{"name", "Total"},
                                         {"version", "2.0.0.0"},
                                         {"url", s_server->url(kPackagePath)},
                                         {"note", "Faster maps"},
                                         {"md5hash", ""}}};
    s_server->setReply(kQueryPath, 200, QJsonDocument::fromVariant(reply).toJson());
    s_server->setReply(kPackagePath, 200, m_package);
    return !m_package.isEmpty();
}

void TestEndToEnd::pressUpdateSoftware()
{
    QWidget* mainWindow = findScreen("Dorv_Form");
    QVERIFY(mainWindow && mainWindow->isVisible());
    auto* button = mainWindow->findChild<QPushButton*>("soft_update_button");
    QVERIFY(button && button->isEnabled());
    button->click();
}

void TestEndToEnd::softwareUpdate_data()
{
    QTest::addColumn<QString>("situation");

    QTest::newRow("newer package") << "normal";
    QTest::newRow("volume too small") << "full";
    QTest::newRow("server down") << "server down";
    QTest::newRow("device pulled during the copy") << "pulled";
}

void TestEndToEnd::softwareUpdate()
{
    QFETCH(QString, situation);

    const QByteArray bootImage = JXTestPackage::seededBytes(4096, 1);
    const QByteArray osImage =
        situation == "full" ? QByteArray(2 * 1024 * 1024, '\0') : JXTestPackage::seededBytes(70000, 2);
    QVERIFY(serveUpdate(bootImage, osImage));
    const bool serverDown = situation == "server down";
    if (serverDown) {
        // Both servers at a port where nothing listens any more.
        TestHttpServer gone;
        QVERIFY(gone.listen());
        const QString address = gone.baseUrl();
        gone.close();
        qputenv("JX_RELEASE_UPDATE_URL", (address + kQueryPath).toUtf8());
        qputenv("JX_ASSIST_HOST", address.toUtf8());
    }
    auto pointAtServer = qScopeGuard([] {
        qputenv("JX_RELEASE_UPDATE_URL", s_server->url(kQueryPath).toUtf8());
        qputenv("JX_ASSIST_HOST", s_server->baseUrl().toUtf8());
    });

    const QString volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    JXRealMount smallVolume;
    if (situation == "full") {
        if (!JXRealMount::isPossible())
            QSKIP("a size-limited volume needs root to mount a tmpfs");
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(smallVolume.mountTmpfs(volume, "1m"));
    }
    if (!serverDown) {
        // Assistance data fresh today on the computer and the device: no assistance action competes with the
        // update.
        const quint32 expiry = ReriduruClient::expiryAfter(14, QDateTime::currentDateTime());
        const QString cache = m_userData->path() + "/updates/" + kModel;
        QVERIFY(writeFile(cache + "/AssitOff.alp", "assistance data"));
        QVERIFY(writeFile(cache + "/date.txt", expiryBytes(expiry)));
        QVERIFY(writeFile(volume + "/System/AssitOff.alp", "assistance data"));
        QVERIFY(writeFile(volume + "/System/date.txt", expiryBytes(expiry)));
    }
    // The driver writes os.bin under the hidden name ".os.bin.part" and reads it back before it takes its place.
    // Its read-back waits until the test has pulled the device; it then finds the volume gone.
    HeldClock clock(volume + "/.os.bin.part");
    if (situation == "pulled")
        JXClock::install(&clock);
    const auto uninstallClock = qScopeGuard([&clock] {
        clock.released.release();
        JXClock::install(nullptr);
    });

    // Plug: the detection thread sees the stick, the driver is made, the controller shows it and asks the server.
    const int queriesBefore = s_server->requestCount(kQueryPath);
    QVERIFY(plugStick(volume));
    QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
    JXClient* client = JXDaemon::getInstance()->getClient();
    QWidget* mainWindow = findScreen("Dorv_Form");
    QCOMPARE(mainWindow->findChild<QLabel*>("uuid_info_label")->text(), QStringLiteral("ZE01000000000001"));
    auto* badge = mainWindow->findChild<QLabel*>("download_count_label");
    if (serverDown) {
        QTRY_COMPARE_WITH_TIMEOUT(m_answerer->texts(),
                                  QStringList{translated("dorvcontroller", "Download GPS data failed.")}, kEventMs);
        QTRY_VERIFY_WITH_TIMEOUT(mainWindow->findChild<QLabel*>("download_indicator")->isHidden(), kEventMs);
        QVERIFY(badge->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);
        // The failed check is not taken for an answer; with the server back, the press asks it again.
        pointAtServer.dismiss();
        qputenv("JX_RELEASE_UPDATE_URL", s_server->url(kQueryPath).toUtf8());
        qputenv("JX_ASSIST_HOST", s_server->baseUrl().toUtf8());
        pressUpdateSoftware();
        QCOMPARE(m_answerer->texts().last(),
                 translated("dorvcontroller", "Checking for new software failed. Please try again later."));
        QVERIFY(!findScreen("SoftUpdateForm")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(s_server->requestCount(kQueryPath), queriesBefore + 1, kEventMs);
        QTRY_VERIFY_WITH_TIMEOUT(!badge->isHidden(), kEventMs);
        QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);
        pressUpdateSoftware();
        QVERIFY(findScreen("SoftUpdateForm")->isVisible());
        QVERIFY(!QFileInfo::exists(volume + "/update.ini"));
        return;
    }
    // The update count appears once the package is cached; the silent workout check then ends.
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isHidden(), kEventMs);
    QCOMPARE(s_server->requestCount(kQueryPath), queriesBefore + 1);
    QCOMPARE(readFile(m_userData->path() + "/updates/" + kModel + "/Total.zip"), m_package);
    QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);

    startUpdate();
    QWidget* dialog = findScreen("SoftUpdateForm");
    QVERIFY(client->isBusy());

    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    auto* failMessage = fail->findChild<QLabel*>("msg_label");
    if (situation == "pulled") {
        QVERIFY(clock.held.tryAcquire(1, kEventMs));
        // Every image waits beside its place until the whole package is on the device and proved good.
        QCOMPARE(readFile(volume + "/.boot.bin.part"), bootImage);
        QVERIFY(!QFileInfo::exists(volume + "/boot.bin"));
        QVERIFY(s_system->pull(m_diskName));
        QTRY_VERIFY_WITH_TIMEOUT(!JXDaemon::getInstance()->getClient(), kEventMs);
        QVERIFY(mainWindow->isVisible());
        QVERIFY(!dialog->isVisible());
        // The stick's mount point goes with it.
        const QString pulled = volume + "-pulled";
        QVERIFY(QDir().rename(volume, pulled));
        clock.released.release();
        QTRY_VERIFY_WITH_TIMEOUT(fail->isVisible(), kEventMs);
        QVERIFY(!QFileInfo::exists(pulled + "/os.bin"));
        QVERIFY(!QFileInfo::exists(pulled + "/update.ini"));
        QVERIFY(!complete->isVisible());
        QVERIFY2(failMessage->text().contains(translated("recover_fail_form", "Fail. Please try again later.")),
                 qPrintable(failMessage->text()));
        QVERIFY(!QFileInfo::exists(volume + "/update.ini"));
        QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
        return;
    }

    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
    QVERIFY(!dialog->isVisible());
    QVERIFY(!mainWindow->isVisible());
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
    if (situation == "full") {
        QVERIFY(fail->isVisible());
        QVERIFY2(failMessage->text().contains(translated("recover_fail_form", "Not_Enough_Space_Msg")),
                 qPrintable(failMessage->text()));
        QVERIFY(!QFileInfo::exists(volume + "/boot.bin"));
        QVERIFY(!QFileInfo::exists(volume + "/os.bin"));
        QVERIFY(!QFileInfo::exists(volume + "/update.ini"));
        return;
    }
    QVERIFY(complete->isVisible());
    QCOMPARE(readFile(volume + "/boot.bin"), bootImage);
    QCOMPARE(readFile(volume + "/os.bin"), osImage);
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());
}

// The updater started with no device, so the completion screen was built without one; the bike computer plugged in
// later updates to that screen, which then shows the bike computer's animation.
void TestEndToEnd::completionShowsDevicePluggedLater()
{
    const QString model = QStringLiteral("Zelto70");
    const QByteArray osImage = JXTestPackage::seededBytes(70000, 3);
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 4), osImage));

    // Assistance data fresh today on both sides: no assistance action competes with the update.
    const QString volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    const quint32 expiry = ReriduruClient::expiryAfter(14, QDateTime::currentDateTime());
    const QString cache = m_userData->path() + "/updates/" + model;
    QVERIFY(writeFile(cache + "/AssitOff.alp", "assistance data"));
    QVERIFY(writeFile(cache + "/date.txt", expiryBytes(expiry)));
    QVERIFY(writeFile(volume + "/System/AssitOff.alp", "assistance data"));
    QVERIFY(writeFile(volume + "/System/date.txt", expiryBytes(expiry)));

    QWidget* complete = findScreen("recover_complete_form");
    QVERIFY(complete && !complete->isVisible());
    QVERIFY(!JXDaemon::getInstance()->getClient());
    QVERIFY(plugStick(volume, "[MODEL]\nModel=Zelto70\n[UUID]\nUUID=ZE70000000000001\n"
                              "[OS]\nVersion=1.0.0.1\n[BootLoader]\nVersion=B1\n[Product]\nType=Bike\n"));
    QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
    JXClient* client = JXDaemon::getInstance()->getClient();
    QCOMPARE(client->getDeviceType(), 1);
    // The main window shows the model's own picture, the one the animation draws.
    QWidget* mainWindow = findScreen("Dorv_Form");
    QCOMPARE(mainWindow->findChild<QLabel*>("device_label")->styleSheet(),
             QStringLiteral("background-image: url(:/device/Zelto70_device.png)"));
    QTRY_VERIFY_WITH_TIMEOUT(!mainWindow->findChild<QLabel*>("download_count_label")->isHidden(), kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);

    startUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || findScreen("recover_fail_form")->isVisible(), kEventMs);
    QVERIFY(complete->isVisible());
    QCOMPARE(readFile(volume + "/os.bin"), osImage);
    QMovie* movie = complete->findChild<QLabel*>("pic_label")->movie();
    QVERIFY(movie);
    QCOMPARE(movie->fileName(), QStringLiteral(":/zelto_release_cable.gif"));
    QCOMPARE(movie->state(), QMovie::Running);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

// A description file whose model name climbs out of the per-model folder: the device is not taken for one, and
// nothing is asked for it or written anywhere. A good stick plugged after it is served as usual.
void TestEndToEnd::hostileModelNameStaysInside()
{
    // The user-data folder sits four levels below a scratch folder, where the escaped cache would land.
    QTemporaryDir scratch;
    QVERIFY(scratch.isValid());
    const QString userData = scratch.path() + "/a/b/c/data";
    QVERIFY(QDir().mkpath(userData));
    JXEnv::getInstance()->setUserDataBaseFolder(userData);
    // Fresh assistance data cached for the good stick's model: no download is started, whose end would be a race.
    const QString cache = userData + "/updates/" + kModel;
    QVERIFY(writeFile(cache + "/AssitOff.alp", "assistance data"));
    QVERIFY(writeFile(cache + "/date.txt", expiryBytes(ReriduruClient::expiryAfter(14, QDateTime::currentDateTime()))));
    s_server->setReply(kQueryPath, 200, "[]");
    const int requestsBefore = s_server->requestTargets().size();

    const QString model = QStringLiteral("../../../../escaped-model");
    const QString hostileVolume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QVERIFY(plugStick(hostileVolume, "[MODEL]\nModel=" + model.toUtf8() + "\n[UUID]\nUUID=ZE01000000000009\n"
                                     "[OS]\nVersion=1.0.0.1\n"));
    const QString hostileDisk = m_diskName;
    const auto pullHostile = qScopeGuard([&] { s_system->pull(hostileDisk); });
    const QString goodVolume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QVERIFY(plugStick(goodVolume));
    QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
    JXClient* client = JXDaemon::getInstance()->getClient();
    QString name;
    QVERIFY(client->getName(name));
    QCOMPARE(name, kModel);
    QTRY_VERIFY_WITH_TIMEOUT(s_server->requestCount(kQueryPath) > 0 && !client->isBusy(), kEventMs);

    const QList<QByteArray> requests = s_server->requestTargets().mid(requestsBefore);
    for (const QByteArray& target : requests)
        QVERIFY2(!target.contains("escaped"), target.constData());
    QDirIterator walk(scratch.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                      QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString path = walk.next();
        QVERIFY2(!path.contains("escaped"), qPrintable(path));
    }
    QVERIFY(!QFileInfo::exists(QDir::cleanPath(userData + "/updates/" + model)));
    QVERIFY(!QFileInfo::exists(QDir::cleanPath(JXEnv::getInstance()->getTmpFolder() + "/" + model)));
    QCOMPARE(readFile(hostileVolume + "/System/device.txt").left(6), QByteArray("[MODEL"));
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

bool TestEndToEnd::freshAssistanceData(const QString& volume)
{
    const quint32 expiry = ReriduruClient::expiryAfter(14, QDateTime::currentDateTime());
    const QString cache = m_userData->path() + "/updates/" + kModel;
    return writeFile(cache + "/AssitOff.alp", "assistance data") && writeFile(cache + "/date.txt", expiryBytes(expiry)) &&
           writeFile(volume + "/System/AssitOff.alp", "assistance data") &&
           writeFile(volume + "/System/date.txt", expiryBytes(expiry));
}

JXClient* TestEndToEnd::plugReadyForUpdate(QString& volume)
{
    if (volume.isEmpty())
        volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    if (!freshAssistanceData(volume) || !plugStick(volume))
        return nullptr;
    if (!QTest::qWaitFor([] { return JXDaemon::getInstance()->getClient() != nullptr; }, kEventMs))
        return nullptr;
    JXClient* client = JXDaemon::getInstance()->getClient();
    auto* badge = findScreen("Dorv_Form")->findChild<QLabel*>("download_count_label");
    const bool ready = QTest::qWaitFor([&] { return !badge->isHidden() && !client->isBusy(); }, kEventMs);
    return ready ? client : nullptr;
}

void TestEndToEnd::startUpdate()
{
    pressUpdateSoftware();
    QWidget* dialog = findScreen("SoftUpdateForm");
    QVERIFY(dialog->isVisible());
    auto* confirm = dialog->findChild<QPushButton*>("soft_update_button");
    QVERIFY(confirm && confirm->isEnabled());
    confirm->click();
}

// A device plugged in without the mark, whose flush takes long: the device is shown while the mark's flush still
// waits, and the window's thread goes on running its timers meanwhile. An update asked for then waits for the mark
// before it writes, and the mark is on the device once its flush ends.
void TestEndToEnd::slowMarkLeavesTheWindowResponsive()
{
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 9), JXTestPackage::seededBytes(70000, 10)));
    const QString mark = QStringLiteral(".device.txt.jxmark");
    JXSlowVolume slowVolume;
    slowVolume.hold(mark);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(5);

    QString volume;
    JXClient* client = plugReadyForUpdate(volume);
    QCOMPARE(slowVolume.flushedOnApplicationThread(), QStringList());
    QVERIFY(client);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    // The mark is written on a thread of its own, which may reach its flush only after the device is shown.
    QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(mark), kEventMs);
    const int before = ticks;
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 10, kEventMs);

    startUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 20, kEventMs);
    QVERIFY(client->isBusy());
    QCOMPARE(QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"System"});
    QVERIFY(!readFile(volume + "/System/device.txt").contains("JX=1"));

    slowVolume.release(mark);
    QTRY_VERIFY_WITH_TIMEOUT(findScreen("recover_complete_form")->isVisible(), kEventMs);
    QVERIFY(readFile(volume + "/System/device.txt").contains("JX=1"));
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());
    QCOMPARE(slowVolume.flushedOnApplicationThread(), QStringList());
    // The device serves one request at a time: the window's thread asked it nothing while the mark held it.
    QCOMPARE(slowVolume.waitedOnApplicationThread(), QStringList());
}

// A second device is plugged while one is shown, and its mark's flush takes long: the update of the one shown goes
// on and ends meanwhile, and the window's thread never waits on either device.
void TestEndToEnd::updateWhileAnotherDevicesMarkFlushes()
{
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 11), JXTestPackage::seededBytes(70000, 12)));
    QString volume;
    JXClient* client = plugReadyForUpdate(volume);
    QVERIFY(client);
    JXFSDeviceService::waitForMarks(QString());
    const QString shown = m_diskName;
    const QString mark = QStringLiteral(".device.txt.jxmark");
    JXSlowVolume slowVolume;
    slowVolume.hold(mark);
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(5);

    const QString other = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QByteArray description = kDescription;
    description.replace("ZE01000000000001", "ZE01000000000002");
    QVERIFY(plugStick(other, description));
    const QString otherDisk = m_diskName;
    m_diskName = shown;
    const auto pullOther = qScopeGuard([&] {
        slowVolume.release(mark);
        JXFSDeviceService::waitForMarks(QString());
        s_system->pull(otherDisk);
    });
    QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(mark), kEventMs);
    const int before = ticks;

    startUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(findScreen("recover_complete_form")->isVisible(), kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(ticks >= before + 10, kEventMs);
    QVERIFY(slowVolume.isHeld(mark));
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());
    QCOMPARE(JXDaemon::getInstance()->getClient(), client);
    QCOMPARE(slowVolume.waitedOnApplicationThread(), QStringList());
    QCOMPARE(slowVolume.flushedOnApplicationThread(), QStringList());
}

// The image's flush fails as a pulled device fails it, and the unplug follows: the failure stays on screen until
// the user closes it, with the main window behind it showing no device.
void TestEndToEnd::pullDuringAnImageFlush()
{
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 5), JXTestPackage::seededBytes(70000, 6)));
    const QString image = QStringLiteral(".os.bin.part");
    JXSlowVolume slowVolume;
    slowVolume.hold(image);
    QString volume;
    QVERIFY(plugReadyForUpdate(volume));
    startUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(image), kEventMs);

    slowVolume.release(image, ECONNABORTED);
    QWidget* fail = findScreen("recover_fail_form");
    QTRY_VERIFY_WITH_TIMEOUT(fail->isVisible(), kEventMs);
    QVERIFY(s_system->pull(m_diskName));
    QTRY_VERIFY_WITH_TIMEOUT(!JXDaemon::getInstance()->getClient(), kEventMs);
    QWidget* mainWindow = findScreen("Dorv_Form");
    QVERIFY(fail->isVisible());
    QVERIFY(!mainWindow->isVisible());
    QVERIFY(!findScreen("recover_complete_form")->isVisible());
    QVERIFY(!mainWindow->findChild<QLabel*>("remind_label")->isHidden());
    QVERIFY(!QFileInfo::exists(volume + "/os.bin"));
    QVERIFY(!QFileInfo::exists(volume + "/update.ini"));

    fail->findChild<QPushButton*>("OK_button")->click();
    QVERIFY(mainWindow->isVisible());
    QVERIFY(!fail->isVisible());
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

// On a slow device the bar moves with the copy, not with a timer that stands at its end long before: it has moved
// when the first image waits for its flush, again when the second does, and is full only with the result.
void TestEndToEnd::barFollowsASlowUpdate()
{
    const int mebibyte = 1024 * 1024;
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(mebibyte, 7), JXTestPackage::seededBytes(2 * mebibyte, 8)));
    JXSlowVolume slowVolume;
    const QStringList images{QStringLiteral(".boot.bin.part"), QStringLiteral(".os.bin.part")};
    for (const QString& image : images)
        slowVolume.hold(image);
    DorvController* controller = DorvApp::instance()->getController();
    // The timer alone would not move the bar during this test.
    controller->setProgressInterval(3600 * 1000);
    const auto restoreInterval =
        qScopeGuard([controller] { controller->setProgressInterval(DorvController::DefaultProgressInterval); });
    QString volume;
    QVERIFY(plugReadyForUpdate(volume));
    auto* bar = findScreen("SoftUpdateForm")->findChild<QProgressBar*>("step_progressBar");
    QVERIFY(bar);
    QWidget* complete = findScreen("recover_complete_form");
    QList<int> values;
    // Lets go with the test: the bar outlives the values it fills.
    const QMetaObject::Connection following = connect(bar, &QProgressBar::valueChanged, this, [&](int value) {
        if (!complete->isVisible())
            values.append(value);
    });
    const auto stopFollowing = qScopeGuard([following] { QObject::disconnect(following); });
    startUpdate();

    // Of 9 MiB of work (each image written, flushed, read back), 1 MiB is written at the first hold and 5 at the
    // second.
    QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(images.at(0)), kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 10, kEventMs);
    const int atFirst = bar->value();
    slowVolume.release(images.at(0));
    QTRY_VERIFY_WITH_TIMEOUT(slowVolume.isHeld(images.at(1)), kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() >= 50, kEventMs);
    QVERIFY(bar->value() > atFirst);
    slowVolume.release(images.at(1));

    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || findScreen("recover_fail_form")->isVisible(), kEventMs);
    QVERIFY(complete->isVisible());
    QVERIFY(!values.isEmpty());
    QVERIFY(*std::max_element(values.begin(), values.end()) < 100);
    QVERIFY(std::is_sorted(values.begin(), values.end()));
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

namespace {

const QByteArray kDescriptionB = "[MODEL]\nModel=Zelto\n[UUID]\nUUID=ZE01000000000002\nJX=1\n"
                                 "[OS]\nVersion=3.0.0.0\n[BootLoader]\nVersion=B3\n";
const char* const kDeviceChanged = "The device connected is not the one shown. Please reconnect the device.";

bool renameFolder(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

bool TestEndToEnd::putDeviceB(const QString& volume, const QString& how)
{
    const QString away = volume + "-A";
    if (how == "mount") {
        const QString b = volume + "-B";
        return writeFile(b + "/System/device.txt", kDescriptionB) && writeFile(b + "/os.bin", "B's own system") &&
               renameFolder(volume, away) && renameFolder(b, volume);
    }
    // A's files leave, B's come, the root stays.
    if (!QDir().mkpath(away))
        return false;
    for (const QString& name : QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (!renameFolder(volume + "/" + name, away + "/" + name))
            return false;
    }
    return writeFile(volume + "/System/device.txt", kDescriptionB) && writeFile(volume + "/os.bin", "B's own system");
}

void TestEndToEnd::anotherDeviceBeforeTheFirstAction_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("how");
    for (const char* action : {"software update", "assistance data"}) {
        for (const char* how : {"mount", "root"})
            QTest::newRow(qPrintable(QString("%1, B at A's %2").arg(action, how))) << action << how;
    }
}

// Device A (1.0.0.1) is shown; before any action reaches it, B of the same model (3.0.0.0, another UUID) is put at
// A's mount, the unplug search not yet answered. The user's update, or the assistance data, reaches neither: the
// client compares what is at its drive with what the search found when it made it. The user is told to connect the
// device again, never that it is done.
void TestEndToEnd::anotherDeviceBeforeTheFirstAction()
{
    QFETCH(QString, action);
    QFETCH(QString, how);
    const bool update = action == "software update";
    const QString volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    JXClient* client = nullptr;
    if (update) {
        QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 13), JXTestPackage::seededBytes(70000, 14)));
        QString plugged;
        client = plugReadyForUpdate(plugged);
        QCOMPARE(plugged, volume);
    } else {
        // No update offered, and the first download of the assistance data fails: nothing reaches the device yet.
        s_server->setReply(kQueryPath, 200, "[]");
        s_server->removeRoute("/current_14d.alp");
        QVERIFY(plugStick(volume));
        QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
        client = JXDaemon::getInstance()->getClient();
        QTRY_COMPARE_WITH_TIMEOUT(m_answerer->texts(),
                                  QStringList{translated("dorvcontroller", "Download GPS data failed.")}, kEventMs);
        QTRY_VERIFY_WITH_TIMEOUT(s_server->requestCount(kQueryPath) > 0 && !client->isBusy(), kEventMs);
        s_server->setReply("/current_14d.alp", 200, "assistance data of the day");
    }
    QVERIFY(client);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    JXFSDeviceService::waitForMarks(QString());
    const JXTestFiles::FileSnapshot aBefore = JXTestFiles::snapshot(volume);
    QVERIFY(putDeviceB(volume, how));
    const JXTestFiles::FileSnapshot bBefore = JXTestFiles::snapshot(volume);
    m_answerer->boxes.clear();

    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    const QString told = translated(update ? "recover_fail_form" : "dorvcontroller", kDeviceChanged);
    if (update) {
        startUpdate();
        QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
        auto* failMessage = fail->findChild<QLabel*>("msg_label");
        QVERIFY2(fail->isVisible() && failMessage->text().contains(told), qPrintable(failMessage->text()));
        QVERIFY(!complete->isVisible());
        QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
    } else {
        auto* button = findScreen("Dorv_Form")->findChild<QPushButton*>("gpsdata_update_button");
        QVERIFY(button && button->isEnabled());
        button->click();
        QTRY_VERIFY_WITH_TIMEOUT(s_server->requestCount("/current_14d.alp") >= 2, kEventMs);
        QTRY_VERIFY_WITH_TIMEOUT(m_answerer->texts().contains(told), kEventMs);
        QVERIFY(!complete->isVisible());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);
    QCOMPARE(JXTestFiles::snapshot(volume), bBefore);
    QCOMPARE(JXTestFiles::snapshot(volume + "-A"), aBefore);
}

// A's update has reached A once (its volume checked and held), and B is put at A's mount as the package unpacks,
// before the free space is measured: that space is no device's, and the user is told to connect the device again,
// not to free space on it.
void TestEndToEnd::anotherDeviceBeforeTheSpaceTest()
{
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 15), JXTestPackage::seededBytes(70000, 16)));
    QString volume;
    QVERIFY(plugReadyForUpdate(volume));
    JXFSDeviceService::waitForMarks(QString());
    QAtomicInt swapped;
    // At the unpack's creation of "release.ini" in the work folder: the removal of the silent check's copy comes
    // before the update reaches the device.
    JXFileCallWatch::setHook([&](const char* call, int, const char* name) {
        if (QByteArray(call).startsWith("open") && QByteArray(name).endsWith("/release.ini") &&
            !QByteArray(name).startsWith(QFile::encodeName(volume)) && swapped.testAndSetOrdered(0, 1))
            swapped.storeRelease(putDeviceB(volume, "mount") ? 2 : 3);
        return 0;
    });
    JXFileCallWatch::start(JXEnv::getInstance()->getTmpFolder());
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });

    startUpdate();
    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
    QCOMPARE(swapped.loadAcquire(), 2);
    auto* failMessage = fail->findChild<QLabel*>("msg_label");
    QVERIFY2(fail->isVisible() && failMessage->text().contains(translated("recover_fail_form", kDeviceChanged)),
             qPrintable(failMessage->text()));
    QVERIFY(!failMessage->text().contains(translated("recover_fail_form", "Not_Enough_Space_Msg")));
    QCOMPARE(readFile(volume + "/os.bin"), QByteArray("B's own system"));
    QVERIFY(!QFileInfo::exists(volume + "/update.ini"));
    QVERIFY(!QFileInfo::exists(volume + "-A/update.ini"));
}

void TestEndToEnd::updateShownDevice(JXClient* client, const QString& volume)
{
    startUpdate();
    QVERIFY(client->isBusy());
    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
    QVERIFY2(complete->isVisible(), qPrintable(fail->findChild<QLabel*>("msg_label")->text()));
    QCOMPARE(readFile(volume + "/os.bin"), JXTestPackage::seededBytes(70000, 18));
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());
}

void TestEndToEnd::stickPulledDuringItsTakeUpLeavesNothing_data()
{
    QTest::addColumn<QString>("moment");
    QTest::addColumn<bool>("sameStickNext");
    for (const char* moment : {"at once", "at the search's read", "after the search's read", "once shown"}) {
        QTest::newRow(qPrintable(QString("%1, the same stick next").arg(moment))) << moment << true;
        QTest::newRow(qPrintable(QString("%1, another stick next").arg(moment))) << moment << false;
    }
}

// A stick pulled at a moment of its own take-up: with the plug, before the detection thread has looked; as the volume
// search opens its description file; once the search has read it (at the assistance data's date, read after it); and
// once the window shows it. The stick's mount stays, as a desktop leaves it until it unmounts it, and its files can
// still be read. Once the searches have answered, no client of it is made and nothing of it is shown; the next stick,
// the same one back at its folder or another, is the one taken up, and updated.
void TestEndToEnd::stickPulledDuringItsTakeUpLeavesNothing()
{
    QFETCH(QString, moment);
    QFETCH(bool, sameStickNext);
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 17), JXTestPackage::seededBytes(70000, 18)));
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    ConnectedDrives connected;
    manager->addListener(&connected);
    const auto unlisten = qScopeGuard([&] { static_cast<void>(manager->removeListener(&connected)); });

    const QString pulledVolume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QVERIFY(freshAssistanceData(pulledVolume));
    const QString pulledDisk = QStringLiteral("sd") + QChar('b' + m_diskNumber + 1);
    // The pull comes on the search's own thread, at the first open of the file named.
    const QString pullAt = moment == "at the search's read"      ? pulledVolume + "/System/device.txt"
                           : moment == "after the search's read" ? pulledVolume + "/System/date.txt"
                                                                 : QString();
    QAtomicInt pulledBySearch;
    JXFileCallWatch::setHook([&](const char* call, int folder, const char* name) {
        if (!pullAt.isEmpty() && QByteArray(call).startsWith("open") &&
            QThread::currentThread() != QCoreApplication::instance()->thread() &&
            JXFileCallWatch::hookedPath(folder, name) == pullAt && pulledBySearch.testAndSetOrdered(0, 1))
            pulledBySearch.storeRelease(s_system->pull(pulledDisk) ? 2 : 3);
        return 0;
    });
    JXFileCallWatch::start(pulledVolume);
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });

    QVERIFY(plugStick(pulledVolume));
    QCOMPARE(m_diskName, pulledDisk);
    if (moment == "at once") {
        QVERIFY(s_system->pull(pulledDisk));
    } else if (moment == "once shown") {
        QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
        QVERIFY(s_system->pull(pulledDisk));
        QTRY_VERIFY_WITH_TIMEOUT(!JXDaemon::getInstance()->getClient(), kEventMs);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(pulledBySearch.loadAcquire() > 1, kEventMs);
        QCOMPARE(pulledBySearch.loadAcquire(), 2);
        // The search that saw the stick answers before the next stick comes.
        JXDeviceJobs::wait(QStringLiteral("search:"));
        QCoreApplication::sendPostedEvents();
    }
    m_diskName.clear();
    // A client of the pulled stick left by a failure goes with its mount, before the next test.
    bool pulledUnmounted = false;
    const auto unmountPulled = qScopeGuard([&] {
        if (QTest::currentTestFailed() && !pulledUnmounted && s_system->unmount(pulledVolume))
            m_diskName = pulledDisk;
    });
    // Nothing of the pulled stick stands once the searches that saw it have answered.
    QVERIFY(!JXDaemon::getInstance()->getClient());
    QCOMPARE(connected.drives, moment == "once shown" ? QStringList{pulledVolume} : QStringList());

    // The next stick: the same one, back at its folder once the desktop has unmounted the pulled one, or another.
    QString volume;
    if (sameStickNext) {
        QVERIFY(s_system->unmount(pulledVolume));
        pulledUnmounted = true;
        volume = pulledVolume;
    }
    JXClient* client = plugReadyForUpdate(volume);
    QVERIFY(client);
    QStringList expected{volume};
    if (moment == "once shown")
        expected.prepend(pulledVolume);
    QCOMPARE(connected.drives, expected);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    updateShownDevice(client, volume);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

void TestEndToEnd::deviceWithoutAUuid_data()
{
    QTest::addColumn<bool>("deviceB");
    QTest::newRow("own device") << false;
    QTest::newRow("B without a UUID at A's mount") << true;
}

// A stick whose description file gives an empty UUID is the user's own device: shown, it is updated as any other,
// on either kernel. B, of the same model and with an empty UUID too, put at A's mount before the first action (its
// own folder there, the unplug search not yet answered) is not: the user is told to connect the device again.
void TestEndToEnd::deviceWithoutAUuid()
{
    QFETCH(bool, deviceB);
    const QByteArray withoutUuid =
        "[MODEL]\nModel=Zelto\n[UUID]\nUUID=\n[OS]\nVersion=1.0.0.1\n[BootLoader]\nVersion=B1\n";
    const QByteArray bootImage = JXTestPackage::seededBytes(4096, 17);
    const QByteArray osImage = JXTestPackage::seededBytes(70000, 18);
    QVERIFY(serveUpdate(bootImage, osImage));
    const QString volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QVERIFY(freshAssistanceData(volume));
    QVERIFY(plugStick(volume, withoutUuid));
    QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
    JXClient* client = JXDaemon::getInstance()->getClient();
    auto* badge = findScreen("Dorv_Form")->findChild<QLabel*>("download_count_label");
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isHidden() && !client->isBusy(), kEventMs);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(), QString());
    JXFSDeviceService::waitForMarks(QString());
    const QString volumeB = volume + "-B";
    if (deviceB) {
        // Marked already, as A is now: a search that comes meanwhile writes nothing on it.
        QByteArray marked = withoutUuid;
        marked.replace("UUID=\n", "UUID=\nJX=1\n");
        QVERIFY(writeFile(volumeB + "/System/device.txt", marked) &&
                writeFile(volumeB + "/os.bin", "B's own system"));
        QVERIFY(renameFolder(volume, volume + "-A") && renameFolder(volumeB, volume));
    }
    const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(volume);
    m_answerer->boxes.clear();

    startUpdate();
    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
    auto* failMessage = fail->findChild<QLabel*>("msg_label");
    if (deviceB) {
        QVERIFY2(fail->isVisible() && failMessage->text().contains(translated("recover_fail_form", kDeviceChanged)),
                 qPrintable(failMessage->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);
        QCOMPARE(JXTestFiles::snapshot(volume), before);
        QVERIFY(!QFileInfo::exists(volume + "-A/update.ini"));
        return;
    }
    QVERIFY2(complete->isVisible(), qPrintable(failMessage->text()));
    QCOMPARE(readFile(volume + "/boot.bin"), bootImage);
    QCOMPARE(readFile(volume + "/os.bin"), osImage);
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());
}

namespace {

// Marked already: no mark's thread reaches the volume beside the search's.
QByteArray markedDescription()
{
    QByteArray marked = kDescription;
    return marked.replace("UUID=ZE01000000000001\n", "UUID=ZE01000000000001\nJX=1\n");
}

// A thread that serves a volume search, not the window's, the detection thread or a client's.
bool onSearchThread()
{
    QThread* thread = QThread::currentThread();
    return thread != QCoreApplication::instance()->thread() && !qobject_cast<JXDetectDevice*>(thread) &&
           !qobject_cast<JXClient*>(thread);
}

} // namespace

void TestEndToEnd::stickRemountedWhileItIsSearched_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<bool>("apart");
    QTest::addColumn<bool>("freedNumber");
    // The search of a plugged stick reads the mount table and the stick's folder this many times.
    const int requests = 20;
    for (int at = 1; at <= requests; ++at) {
        for (const bool apart : {true, false}) {
            for (const bool freed : {true, false}) {
                QTest::newRow(qPrintable(QString("request %1, %2, %3 mount number")
                                             .arg(at)
                                             .arg(apart ? "mounted again at the next" : "remounted at once")
                                             .arg(freed ? "the freed" : "a new")))
                    << at << apart << freed;
            }
        }
    }
}

// The desktop unmounts the plugged stick and mounts the same partition at its folder again while the search of its
// plug reads it: at each of the search's requests (a read of the mount table, an open on the stick), and mounted
// again at the next request or at once, between two of them, with the mount number it freed (a kernel before 6.8)
// or a new one. Whatever the search noted meanwhile, the stick ends up shown and is updated, with no message and no
// replug: the user's own device is never refused for a remount.
void TestEndToEnd::stickRemountedWhileItIsSearched()
{
    QFETCH(int, at);
    QFETCH(bool, apart);
    QFETCH(bool, freedNumber);
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 17), JXTestPackage::seededBytes(70000, 18)));
    const QString volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QVERIFY(freshAssistanceData(volume));
    const QString partition = stickDisk(m_diskNumber + 1).name + "1";
    const QString table = QDir::cleanPath(s_system->root() + "/proc/self/mountinfo");

    QMutex mutex;
    QStringList requests;
    int freed = -1;
    bool remounted = false;
    // On the thread of the unmount, while the search waits for it.
    const auto mountAgain = [&] {
        const int next = s_system->nextMountId();
        if (freedNumber)
            s_system->setNextMountId(freed);
        remounted = s_system->mount(partition, volume);
        s_system->setNextMountId(std::max(next, s_system->nextMountId()));
    };
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        const QString path = JXFileCallWatch::hookedPath(folder, name);
        if (!onSearchThread() || (path != table && path != volume && !path.startsWith(volume + "/")))
            return 0;
        QMutexLocker lock(&mutex);
        if (requests.size() > at)
            return 0;
        requests << path;
        if (requests.size() == at) {
            freed = s_system->mountIdAt(volume);
            if (freed >= 0 && s_system->unmount(volume) && !apart)
                mountAgain();
        } else if (requests.size() == at + 1 && freed >= 0) {
            mountAgain();
        }
        return 0;
    });
    JXFileCallWatch::start(s_folder->path());
    const auto unwatch = qScopeGuard([] {
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });

    QVERIFY(plugStick(volume, markedDescription()));
    const auto requestsMade = [&] {
        QMutexLocker lock(&mutex);
        return requests.size();
    };
    QTRY_VERIFY_WITH_TIMEOUT(requestsMade() >= at, kEventMs);
    {
        QMutexLocker lock(&mutex);
        QVERIFY2(freed >= 0, qPrintable(requests.join(QLatin1String(" | "))));
    }
    // A search that made no request after the unmount left the stick unmounted: the desktop mounts it now.
    JXDeviceJobs::wait(QStringLiteral("search:"));
    {
        QMutexLocker lock(&mutex);
        if (!remounted)
            mountAgain();
        QVERIFY(remounted);
    }
    JXFileCallWatch::setHook({});
    QCOMPARE(s_system->mountIdAt(volume) == freed, freedNumber);

    QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
    JXClient* client = JXDaemon::getInstance()->getClient();
    auto* badge = findScreen("Dorv_Form")->findChild<QLabel*>("download_count_label");
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isHidden() && !client->isBusy(), kEventMs);
    // A client of the first search that a later one replaced has been let go by now.
    client = JXDaemon::getInstance()->getClient();
    QVERIFY(client);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    updateShownDevice(client, volume);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

void TestEndToEnd::stickRemountedOverAndOver_data()
{
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("changes");
    QTest::addColumn<bool>("freedNumber");
    // From the search's first request, one in its middle and its last (it makes twenty), the mount changing at each
    // read of the table until every look of the search's (and of the one its timer makes next) has seen it change.
    for (const int at : {1, 10, 20}) {
        for (const bool freed : {true, false}) {
            QTest::newRow(qPrintable(QString("request %1, %2 mount number").arg(at).arg(freed ? "the freed" : "a new")))
                << at << 40 << freed;
        }
    }
}

// The desktop unmounts and mounts the plugged stick at its folder again and again while the search reads it, the
// mount changing at every read of the mount table until it has changed more often than the search looks, and the
// detection thread sees none of it (its look waits meanwhile): the stick ends up mounted as it was, with the mount
// number it freed (a kernel before 6.8) or a new one. It is shown and updated with no message and no replug.
void TestEndToEnd::stickRemountedOverAndOver()
{
    QFETCH(int, at);
    QFETCH(int, changes);
    QFETCH(bool, freedNumber);
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 17), JXTestPackage::seededBytes(70000, 18)));
    const QString volume = s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
    QVERIFY(freshAssistanceData(volume));
    const QString partition = stickDisk(m_diskNumber + 1).name + "1";
    const QString table = QDir::cleanPath(s_system->root() + "/proc/self/mountinfo");

    QMutex mutex;
    int requests = 0;
    int done = 0;
    int freed = -1;
    QSemaphore lookGoesOn;
    QAtomicInt holdLook(0);
    // Under the mutex, on the thread that reads.
    const auto change = [&] {
        if (done % 2 == 0) {
            freed = s_system->mountIdAt(volume);
            if (freed < 0 || !s_system->unmount(volume))
                return false;
        } else {
            const int next = s_system->nextMountId();
            if (freedNumber)
                s_system->setNextMountId(freed);
            const bool mounted = s_system->mount(partition, volume);
            s_system->setNextMountId(std::max(next, s_system->nextMountId()));
            if (!mounted)
                return false;
        }
        ++done;
        return true;
    };
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        if (qobject_cast<JXDetectDevice*>(QThread::currentThread())) {
            if (holdLook.loadAcquire())
                lookGoesOn.acquire();
            return 0;
        }
        const QString path = JXFileCallWatch::hookedPath(folder, name);
        if (!onSearchThread() || (path != table && path != volume && !path.startsWith(volume + "/")))
            return 0;
        QMutexLocker lock(&mutex);
        ++requests;
        if (done >= changes || requests < at)
            return 0;
        if (done == 0 || path == table) {
            if (done == 0)
                holdLook.storeRelease(1);
            static_cast<void>(change());
        }
        return 0;
    });
    JXFileCallWatch::start(s_folder->path());
    const auto unwatch = qScopeGuard([&] {
        holdLook.storeRelease(0);
        lookGoesOn.release(1000);
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });

    QVERIFY(plugStick(volume, markedDescription()));
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 QMutexLocker lock(&mutex);
                                 return requests >= at;
                             }()),
                             kEventMs);
    JXDeviceJobs::wait(QStringLiteral("search:"));
    {
        QMutexLocker lock(&mutex);
        while (done > 0 && done < changes)
            QVERIFY(change());
        if (done == 0)
            QSKIP("the search made no such request");
    }
    JXFileCallWatch::setHook({});
    holdLook.storeRelease(0);
    lookGoesOn.release(1000);
    QCOMPARE(s_system->mountIdAt(volume) == freed, freedNumber);

    QTRY_VERIFY_WITH_TIMEOUT(JXDaemon::getInstance()->getClient(), kEventMs);
    JXClient* client = JXDaemon::getInstance()->getClient();
    auto* badge = findScreen("Dorv_Form")->findChild<QLabel*>("download_count_label");
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isHidden() && !client->isBusy(), kEventMs);
    client = JXDaemon::getInstance()->getClient();
    QVERIFY(client);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    updateShownDevice(client, volume);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

void TestEndToEnd::stickPluggedAgainAtOnce_data()
{
    QTest::addColumn<bool>("afterARefusal");
    QTest::newRow("after an idle window") << false;
    QTest::newRow("after a refusal") << true;
}

// The stick shown is pulled and plugged again at once at its folder, and the detection thread's next look sees only
// the stick back: the same disk name, device number and the mount number it freed (a kernel before 6.8), and a disk
// that is new to the kernel. That is another plug: the stick is taken up again and updated with no replug, after an
// idle window or after an update refused because another device stood at its folder meanwhile.
void TestEndToEnd::stickPluggedAgainAtOnce()
{
    QFETCH(bool, afterARefusal);
    QVERIFY(serveUpdate(JXTestPackage::seededBytes(4096, 17), JXTestPackage::seededBytes(70000, 18)));
    JXDeviceManager* manager = JXDaemon::getInstance()->getDeviceManager();
    ConnectedDrives connected;
    manager->addListener(&connected);
    const auto unlisten = qScopeGuard([&] { static_cast<void>(manager->removeListener(&connected)); });
    QString volume;
    QVERIFY(plugReadyForUpdate(volume));
    JXFSDeviceService::waitForMarks(QString());
    QCOMPARE(connected.drives, QStringList{volume});
    m_answerer->boxes.clear();

    if (afterARefusal) {
        QVERIFY(putDeviceB(volume, "root"));
        startUpdate();
        QWidget* fail = findScreen("recover_fail_form");
        QTRY_VERIFY_WITH_TIMEOUT(fail->isVisible() || findScreen("recover_complete_form")->isVisible(), kEventMs);
        QVERIFY2(fail->findChild<QLabel*>("msg_label")->text().contains(
                     translated("recover_fail_form", kDeviceChanged)),
                 qPrintable(fail->findChild<QLabel*>("msg_label")->text()));
        QTRY_VERIFY_WITH_TIMEOUT(!JXDaemon::getInstance()->getClient()->isBusy(), kEventMs);
        fail->findChild<QPushButton*>("OK_button")->click();
        // The user's own stick is the one plugged again.
        for (const QString& name : QDir(volume).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY(QFile::remove(volume + "/" + name) || QDir(volume + "/" + name).removeRecursively());
        for (const QString& name :
             QDir(volume + "-A").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            QVERIFY(renameFolder(volume + "-A/" + name, volume + "/" + name));
    }

    // The detection thread's next look waits until the stick is back.
    QSemaphore lookGoesOn;
    QAtomicInt holdLook(1);
    JXFileCallWatch::setHook([&](const char*, int, const char*) {
        if (qobject_cast<JXDetectDevice*>(QThread::currentThread()) && holdLook.loadAcquire())
            lookGoesOn.acquire();
        return 0;
    });
    JXFileCallWatch::start(s_folder->path());
    const auto unwatch = qScopeGuard([&] {
        holdLook.storeRelease(0);
        lookGoesOn.release(1000);
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });
    const JXSimulatedSystem::Disk disk = stickDisk(m_diskNumber);
    const int freed = s_system->mountIdAt(volume);
    const int next = s_system->nextMountId();
    QVERIFY(freed >= 0);
    QVERIFY(s_system->pull(disk.name));
    QVERIFY(s_system->unmount(volume));
    QVERIFY(s_system->addDisk(disk) && s_system->addPartition(disk.name, disk.name + "1", disk.minor + 1));
    s_system->setNextMountId(freed);
    QVERIFY(s_system->mount(disk.name + "1", volume));
    s_system->setNextMountId(next);
    holdLook.storeRelease(0);
    lookGoesOn.release(1000);

    // Taken up again: a client left in place would be the one pinned to the disk that left.
    QVERIFY2(QTest::qWaitFor([&] { return connected.drives.size() == 2; }, kEventMs),
             qPrintable(connected.drives.join(QLatin1String(" | "))));
    QCOMPARE(connected.drives, (QStringList{volume, volume}));
    JXClient* client = JXDaemon::getInstance()->getClient();
    QVERIFY(client);
    auto* badge = findScreen("Dorv_Form")->findChild<QLabel*>("download_count_label");
    QTRY_VERIFY_WITH_TIMEOUT(!badge->isHidden() && !client->isBusy(), kEventMs);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    m_answerer->boxes.clear();
    updateShownDevice(client, volume);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

// Qt 5.15's offscreen platform never frees what it makes for its screen. The full allocation stacks let the
// suppression name that one place, so that no leak of ours can hide behind it.
extern "C" const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}

int main(int argc, char* argv[])
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    s_folder = &folder;
    JXSimulatedSystem system(folder.path() + "/root");
    s_system = &system;
    qputenv("JX_SYSTEM_ROOT", system.root().toUtf8());

    DorvApp app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    TestHttpServer server;
    if (!server.listen())
        return 1;
    s_server = &server;
    qputenv("JX_RELEASE_UPDATE_URL", server.url(kQueryPath).toUtf8());
    qputenv("JX_BETA_UPDATE_URL", server.url(kQueryPath).toUtf8());
    qputenv("JX_ASSIST_HOST", server.baseUrl().toUtf8());

    TestEndToEnd test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endtoend.moc"
