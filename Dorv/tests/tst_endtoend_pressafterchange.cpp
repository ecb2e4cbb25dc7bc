// A press of Update in the moment after the stick shown changed at its folder, before the detection thread has looked:
// split from tst_endtoend.cpp by concern.
#include "tst_endtoend.h"

#include <memory>

using namespace endtoend;

void TestEndToEnd::pressAfterTheStickChanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("nextDescription");
    QTest::addColumn<bool>("reachedBefore");
    QTest::addColumn<bool>("updated");
    const QByteArray other = QByteArray(kDescription).replace("UUID=ZE01000000000001", "UUID=ZE01000000000002");
    const QByteArray newer = QByteArray(kDescription).replace("Version=1.0.0.1", "Version=1.5.0.0");
    for (const bool reached : {false, true}) {
        const QString before = reached ? QStringLiteral(", reached before") : QString();
        QTest::newRow(qPrintable("remounted, a new mount number" + before))
            << "remount" << kDescription << QByteArray() << reached << true;
        QTest::newRow(qPrintable("plugged again at once" + before))
            << "plug" << kDescription << QByteArray() << reached << true;
        QTest::newRow(qPrintable("another UUID plugged at once" + before))
            << "plug" << kDescription << other << reached << false;
        QTest::newRow(qPrintable("without a UUID, plugged again at once" + before))
            << "plug" << kWithoutUuid << QByteArray() << reached << false;
    }
    QTest::newRow("the same UUID remounted, running another version")
        << "remount" << kDescription << newer << false << false;
    QTest::newRow("without a UUID, remounted") << "remount" << kWithoutUuid << QByteArray() << false << false;
    // The UUID's text alone does not tell the device shown: another case of it, or another model saying it.
    QTest::newRow("the UUID in another case, plugged at once")
        << "plug" << kDescription
        << QByteArray(kDescription).replace("UUID=ZE01000000000001", "UUID=ze01000000000001") << false << false;
    QTest::newRow("another model with the same UUID, plugged at once")
        << "plug" << kDescription << QByteArray(kDescription).replace("Model=Zelto", "Model=Zelto2") << false << false;
    QTest::newRow("a UUID shorter than a full one, plugged again at once")
        << "plug" << QByteArray(kDescription).replace("UUID=ZE01000000000001", "UUID=ZE01") << QByteArray() << false
        << false;
}

// The stick shown is remounted by the desktop with a new mount number, or pulled and plugged again at once (the same
// disk name and device number, the mount number it freed, a disk new to the kernel), and Update is pressed while the
// window still shows it, the detection thread not having looked yet: before anything reached the stick, or after the
// window's take-up installed assistance data on it. The user's own stick is updated with no message
// and stays connected once the detection thread has looked. Another stick there is not: another UUID, the stick
// running another version than the one shown, or a stick without a UUID, which its numbers no longer tell from
// another. Those are refused, the user is told to connect the device again, and nothing is written anywhere.
void TestEndToEnd::pressAfterTheStickChanged()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, nextDescription);
    QFETCH(bool, reachedBefore);
    QFETCH(bool, updated);
    QVERIFY(serveTakeUpUpdate());
    Announcements announced;

    const QString volume = nextVolume();
    QVERIFY(freshAssistanceData(volume));
    // Older on the stick: the take-up installs the computer's.
    const quint32 expiry = freshExpiry();
    if (reachedBefore)
        QVERIFY(writeFile(volume + "/System/date.txt", expiryBytes(expiry - 30 * 86400)));
    QVERIFY(plugStick(volume, description));
    JXClient* client = shownReady();
    QVERIFY(client);
    if (reachedBefore)
        QTRY_COMPARE_WITH_TIMEOUT(readFile(volume + "/System/date.txt"), expiryBytes(expiry), kEventMs);
    QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);
    JXFSDeviceService::waitForMarks(QString());
    const QString shownUuid = findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text();
    QCOMPARE(shownUuid, QString::fromLatin1(description).section("UUID=", 1, 1).section('\n', 0, 0));

    // The detection thread's next look waits until the test lets it go; what the searches it starts read is noted.
    // Shared with the hook: a call already in it when the hook is taken away still finds them.
    struct Look
    {
        HeldLook detection{true};
        QAtomicInt searched{0};
    };
    const auto look = std::make_shared<Look>();
    JXFileCallWatch::setHook([look, volume](const char*, int folder, const char* name) {
        if (!look->detection.waitOnDetectionThread() && !look->detection.isHeld() && onSearchThread() &&
            JXFileCallWatch::hookedPath(folder, name).startsWith(volume + "/"))
            look->searched.storeRelease(1);
        return 0;
    });
    JXFileCallWatch::start(s_folder->path());
    const auto unwatch = qScopeGuard([look] {
        look->detection.letGo();
        JXFileCallWatch::setHook({});
        JXFileCallWatch::stop();
    });

    // The stick's files as the next one holds them: the same, or another stick's, with the first stick's set aside.
    if (!nextDescription.isEmpty()) {
        QVERIFY(renameFolder(volume, volume + "-A"));
        QVERIFY(writeFile(volume + "/System/device.txt", marked(nextDescription)));
        QVERIFY(writeFile(volume + "/os.bin", "the next stick's own system"));
    }
    const JXTestFiles::FileSnapshot before = JXTestFiles::snapshot(volume);
    const int freed = s_system->mountIdAt(volume);
    QVERIFY(freed >= 0);
    if (change == "remount") {
        QVERIFY(s_system->unmount(volume));
        QVERIFY(s_system->mount(stickDisk(m_diskNumber).name + "1", volume));
        QVERIFY(s_system->mountIdAt(volume) != freed);
    } else {
        QVERIFY(plugAgainAtOnce(volume));
    }

    // Pressed on the window as it stands: the stick shown, its client the one made before the change.
    QCOMPARE(JXDaemon::getInstance()->getClient(), client);
    QCOMPARE(findScreen("Dorv_Form")->findChild<QLabel*>("uuid_info_label")->text(), shownUuid);
    m_answerer->boxes.clear();
    startUpdate();
    QWidget* complete = findScreen("recover_complete_form");
    QWidget* fail = findScreen("recover_fail_form");
    QTRY_VERIFY_WITH_TIMEOUT(complete->isVisible() || fail->isVisible(), kEventMs);
    auto* failMessage = fail->findChild<QLabel*>("msg_label");
    QVERIFY2(m_answerer->boxes.isEmpty(), qPrintable(m_answerer->texts().join(QLatin1String(" | "))));
    QTRY_VERIFY_WITH_TIMEOUT(!client->isBusy(), kEventMs);
    if (!updated) {
        QVERIFY2(fail->isVisible() && failMessage->text().contains(translated("recover_fail_form", kDeviceChanged)),
                 qPrintable(failMessage->text()));
        QCOMPARE(JXTestFiles::snapshot(volume), before);
        QVERIFY(!QFileInfo::exists(volume + "-A/update.ini"));
        return;
    }
    QVERIFY2(complete->isVisible(), qPrintable(failMessage->text()));
    QCOMPARE(readFile(volume + "/os.bin"), takeUpSystemImage());
    QCOMPARE(readFile(volume + "/update.ini"), QByteArray());

    // The detection thread looks now: the client that reached the stick at its new mount is the stick's, and stays.
    look->detection.letGo();
    QTRY_VERIFY_WITH_TIMEOUT(look->searched.loadAcquire(), kEventMs);
    for (int round = 0; round < 3; ++round) {
        JXDeviceJobs::wait(QStringLiteral("search:"));
        QCoreApplication::sendPostedEvents();
    }
    QCOMPARE(announced.departures, 0);
    QCOMPARE(JXDaemon::getInstance()->getClient(), client);
    QVERIFY(complete->isVisible());
}
