#include "tst_endtoend.h"
#include "jxapplicationsetup.h"

using namespace endtoend;

namespace {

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

} // namespace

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

bool TestEndToEnd::serveTakeUpUpdate()
{
    return serveUpdate(JXTestPackage::seededBytes(4096, 17), takeUpSystemImage());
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

    const QString volume = nextVolume();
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
        const quint32 expiry = freshExpiry();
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
    const QString volume = nextVolume();
    const quint32 expiry = freshExpiry();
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
    QVERIFY(writeFile(cache + "/date.txt", expiryBytes(freshExpiry())));
    s_server->setReply(kQueryPath, 200, "[]");
    const int requestsBefore = s_server->requestTargets().size();

    const QString model = QStringLiteral("../../../../escaped-model");
    const QString hostileVolume = nextVolume();
    QVERIFY(plugStick(hostileVolume, "[MODEL]\nModel=" + model.toUtf8() +
                                         "\n[UUID]\nUUID=ZE01000000000009\n"
                                         "[OS]\nVersion=1.0.0.1\n"));
    const QString hostileDisk = m_diskName;
    const auto pullHostile = qScopeGuard([&] { s_system->pull(hostileDisk); });
    const QString goodVolume = nextVolume();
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
    const quint32 expiry = freshExpiry();
    const QString cache = m_userData->path() + "/updates/" + kModel;
    return writeFile(cache + "/AssitOff.alp", "assistance data") &&
           writeFile(cache + "/date.txt", expiryBytes(expiry)) &&
           writeFile(volume + "/System/AssitOff.alp", "assistance data") &&
           writeFile(volume + "/System/date.txt", expiryBytes(expiry));
}

QString TestEndToEnd::nextVolume() const
{
    return s_folder->path() + "/volume-" + QString::number(m_diskNumber + 1);
}

JXClient* TestEndToEnd::shownReady()
{
    auto* badge = findScreen("Dorv_Form")->findChild<QLabel*>("download_count_label");
    JXClient* client = nullptr;
    const bool ready = QTest::qWaitFor(
        [&] {
            client = JXDaemon::getInstance()->getClient();
            return client && !badge->isHidden() && !client->isBusy();
        },
        kEventMs);
    return ready ? client : nullptr;
}

JXClient* TestEndToEnd::plugReadyForUpdate(QString& volume, const QByteArray& description)
{
    if (volume.isEmpty())
        volume = nextVolume();
    if (!freshAssistanceData(volume) || !plugStick(volume, description))
        return nullptr;
    return shownReady();
}

bool TestEndToEnd::mountNumbered(const QString& partition, const QString& volume, int number)
{
    const int next = s_system->nextMountId();
    if (number >= 0)
        s_system->setNextMountId(number);
    const bool mounted = s_system->mount(partition, volume);
    s_system->setNextMountId(std::max(next, s_system->nextMountId()));
    return mounted;
}

bool TestEndToEnd::plugAgainAtOnce(const QString& volume)
{
    const JXSimulatedSystem::Disk disk = stickDisk(m_diskNumber);
    const int freed = s_system->mountIdAt(volume);
    return freed >= 0 && s_system->pull(disk.name) && s_system->unmount(volume) && s_system->addDisk(disk) &&
           s_system->addPartition(disk.name, disk.name + "1", disk.minor + 1) &&
           mountNumbered(disk.name + "1", volume, freed);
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

    const QString other = nextVolume();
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
    const QString volume = nextVolume();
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
    const QByteArray bootImage = JXTestPackage::seededBytes(4096, 17);
    const QByteArray osImage = JXTestPackage::seededBytes(70000, 18);
    QVERIFY(serveUpdate(bootImage, osImage));
    QString volume;
    JXClient* client = plugReadyForUpdate(volume, kWithoutUuid);
    QVERIFY(client);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(), QString());
    JXFSDeviceService::waitForMarks(QString());
    const QString volumeB = volume + "-B";
    if (deviceB) {
        // Marked already, as A is now: a search that comes meanwhile writes nothing on it.
        QVERIFY(writeFile(volumeB + "/System/device.txt", marked(kWithoutUuid)) &&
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

int main(int argc, char* argv[])
{
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    s_folder = &folder;
    JXSimulatedSystem system(folder.path() + "/root");
    s_system = &system;
    qputenv("JX_SYSTEM_ROOT", system.root().toUtf8());

    JXApplicationSetUp setUp;
    DorvApp app(argc, argv);
    setUp.done();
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
