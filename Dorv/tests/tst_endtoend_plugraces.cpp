// The plug, pull and remount races of a stick being taken up: split from tst_endtoend.cpp by concern.
#include "tst_endtoend.h"

using namespace endtoend;

void TestEndToEnd::updateShownDevice(JXClient* client, const QString& volume)
{
    startUpdate();
    QVERIFY(client->isBusy());
    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
    QVERIFY2(complete->isVisible(), qPrintable(fail->findChild<QLabel*>("msg_label")->text()));
    QCOMPARE(readFile(volume + "/os.bin"), takeUpSystemImage());
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());
}

void TestEndToEnd::updateStickShownQuietly(JXClient* client, const QString& volume)
{
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(),
             QStringLiteral("ZE01000000000001"));
    updateShownDevice(client, volume);
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
}

void TestEndToEnd::updateStickTakenUpAgain(const QString& volume)
{
    JXClient* client = shownReady();
    QVERIFY(client);
    updateStickShownQuietly(client, volume);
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
    QVERIFY(serveTakeUpUpdate());
    Announcements connected;

    const QString pulledVolume = nextVolume();
    QVERIFY(freshAssistanceData(pulledVolume));
    const QString pulledDisk = stickDisk(m_diskNumber + 1).name;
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
    updateStickShownQuietly(client, volume);
}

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
    QVERIFY(serveTakeUpUpdate());
    const QString volume = nextVolume();
    QVERIFY(freshAssistanceData(volume));
    const QString partition = stickDisk(m_diskNumber + 1).name + "1";
    const QString table = QDir::cleanPath(s_system->root() + "/proc/self/mountinfo");

    QMutex mutex;
    QStringList requests;
    int freed = -1;
    bool remounted = false;
    // On the thread of the unmount, while the search waits for it.
    const auto mountAgain = [&] { remounted = mountNumbered(partition, volume, freedNumber ? freed : -1); };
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

    QVERIFY(plugStick(volume, marked(kDescription)));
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

    updateStickTakenUpAgain(volume);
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
    QVERIFY(serveTakeUpUpdate());
    const QString volume = nextVolume();
    QVERIFY(freshAssistanceData(volume));
    const QString partition = stickDisk(m_diskNumber + 1).name + "1";
    const QString table = QDir::cleanPath(s_system->root() + "/proc/self/mountinfo");

    QMutex mutex;
    int requests = 0;
    int done = 0;
    int freed = -1;
    HeldLook look(false);
    // Under the mutex, on the thread that reads.
    const auto change = [&] {
        if (done % 2 == 0) {
            freed = s_system->mountIdAt(volume);
            if (freed < 0 || !s_system->unmount(volume))
                return false;
        } else if (!mountNumbered(partition, volume, freedNumber ? freed : -1)) {
            return false;
        }
        ++done;
        return true;
    };
    JXFileCallWatch::setHook([&](const char*, int folder, const char* name) {
        if (look.waitOnDetectionThread())
            return 0;
        const QString path = JXFileCallWatch::hookedPath(folder, name);
        if (!onSearchThread() || (path != table && path != volume && !path.startsWith(volume + "/")))
            return 0;
        QMutexLocker lock(&mutex);
        ++requests;
        if (done >= changes || requests < at)
            return 0;
        if (done == 0 || path == table) {
            if (done == 0)
                look.hold();
            static_cast<void>(change());
        }
        return 0;
    });
    JXFileCallWatch::start(s_folder->path());
    const auto unwatch = qScopeGuard([&] {
        look.letGo();
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });

    QVERIFY(plugStick(volume, marked(kDescription)));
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
    // The held look goes on first: taking the hook away waits for every hook call still running, the held one too.
    look.letGo();
    JXFileCallWatch::setHook({});
    QCOMPARE(s_system->mountIdAt(volume) == freed, freedNumber);

    updateStickTakenUpAgain(volume);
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
    QVERIFY(serveTakeUpUpdate());
    Announcements connected;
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
        QVERIFY2(
            fail->findChild<QLabel*>("msg_label")->text().contains(translated("recover_fail_form", kDeviceChanged)),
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
    HeldLook look(true);
    JXFileCallWatch::setHook([&](const char*, int, const char*) {
        static_cast<void>(look.waitOnDetectionThread());
        return 0;
    });
    JXFileCallWatch::start(s_folder->path());
    const auto unwatch = qScopeGuard([&] {
        look.letGo();
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });
    QVERIFY(plugAgainAtOnce(volume));
    look.letGo();

    // Taken up again: a client left in place would be the one pinned to the disk that left.
    QVERIFY2(QTest::qWaitFor([&] { return connected.drives.size() == 2; }, kEventMs),
             qPrintable(connected.drives.join(QLatin1String(" | "))));
    QCOMPARE(connected.drives, (QStringList{volume, volume}));
    QVERIFY(JXDaemon::getInstance()->getClient());
    JXClient* client = shownReady();
    QVERIFY(client);
    m_answerer->boxes.clear();
    updateStickShownQuietly(client, volume);
}
