/*
 * Drives JXDeviceManager through plug-in, unplug, eject, disconnect and action-done calls with
 * hand-made TestService objects from jxtestdevice.h, then checks which client is connected, the
 * order of listener events and the live counts of test objects. Each test builds its own manager
 * and DeviceEventRecorder listeners, and cleanup then requires that every TestClient and
 * TestService has been destroyed. Data-driven tests repeat one flow for several client states or
 * model names. Several tests set a client's state back to State_Idle before returning.
 */
#include <QtTest>

#include <QPointer>

#include "device/jxclient.h"
#include "device/jxdevicemanager.h"
#include "jxtestdevice.h"

// The device manager driven as its detector drives it: plug-in, unplug and eject reports with hand-made services.
class TestJXDeviceManager : public QObject
{
    Q_OBJECT

    static JXDeviceService* volume(const QString& model, const QString& uuid = QStringLiteral("ZE01000000000001"))
    {
        // Builds a DEVICE_FS service whose registry row comes from testRow for the model; tests
        // that omit the uuid all share the default one.
        return new TestService(JXDeviceService::DEVICE_FS, uuid, testRow(model));
    }
    static JXDeviceService* rawFlash(const QString& model, const QString& uuid)
    {
        // Same as volume but of kind DEVICE_SCSI, the raw-flash form that a waiting client is
        // matched against by uuid.
        return new TestService(JXDeviceService::DEVICE_SCSI, uuid, testRow(model));
    }

private slots:
    // Runs after every test function and data row, after the manager has gone out of scope, so any
    // client or service left alive fails here.
    void cleanup()
    {
        QCOMPARE(TestClient::live.load(), 0);
        QCOMPARE(TestService::live.load(), 0);
    }

    void registryKeepsOrderAndRemovesFirstMatchOnly()
    {
        JXDeviceManager manager;
        // A fresh manager reports both the PSF and GAL device-type flags.
        QCOMPARE(manager.getManagedDeviceType(), JXDeviceManager::DEVICE_TYPE_PSF | JXDeviceManager::DEVICE_TYPE_GAL);
        stRegDevInfo first = testRow(QStringLiteral("First"), QStringLiteral("0001"));
        stRegDevInfo second = testRow(QStringLiteral("Second"), QStringLiteral("0002"));
        stRegDevInfo front = testRow(QStringLiteral("Front"), QStringLiteral("0003"));
        // Front gets its own match text, so it survives the removal by testMatchText() below.
        front.matchText = QStringLiteral("SAVOLK");
        manager.registerDevice(first, false);
        manager.registerDevice(second, false);
        // true places the row at the front, so the registry reads Front, First, Second.
        manager.registerDevice(front, true);

        manager.unregisterDevice(QString::fromLatin1(testMatchText()).toLower()); // case counts: nothing removed
        QCOMPARE(manager.getRegistryDevices().size(), 3);
        // First and Second share the default match text; only the first hit in list order, First,
        // is removed.
        manager.unregisterDevice(QString::fromLatin1(testMatchText()));
        QStringList models;
        for (const stRegDevInfo& row : manager.getRegistryDevices())
            models << row.modelName;
        QCOMPARE(models, QStringList({"Front", "Second"}));
    }

    void plugInConnectsAndTellsListenersInOrder()
    {
        JXDeviceManager manager;
        QStringList order;
        DeviceEventRecorder daemon(QStringLiteral("daemon"), &order);
        DeviceEventRecorder controller(QStringLiteral("controller"), &order);
        manager.addListener(&daemon);
        manager.addListener(&controller);
        manager.addListener(&daemon); // once only

        // With no client yet, a volume plug-in creates and connects one, and listeners hear about
        // it in the order they were added.
        manager.onDevicePlugin(volume(QStringLiteral("Zelto99")));
        JXClient* client = manager.getConnectedDevice();
        QVERIFY(client);
        QCOMPARE(order, QStringList({"daemon:connected", "controller:connected"}));
        QCOMPARE(daemon.events.first().client, client);
        // The connected event is delivered on the main thread.
        QVERIFY(daemon.events.first().onMainThread);
        QString model;
        static_cast<void>(client->getName(model)); // the model is compared below
        QCOMPARE(model, QStringLiteral("Zelto99"));

        // Although added twice, the daemon was kept once, so one removal empties it; the second
        // call finds nothing and returns false.
        QVERIFY(manager.removeListener(&daemon));
        QVERIFY(!manager.removeListener(&daemon));
        // With the daemon gone, only the controller hears the eject, and the event carries the
        // connected client.
        manager.onDeviceEjected();
        QCOMPARE(order.last(), QStringLiteral("controller:ejected"));
        QCOMPARE(controller.events.last().client, client);
        QCOMPARE(manager.getConnectedDevice(), client); // an eject report changes nothing else
    }

    void secondPlugInWhileConnectedIsIgnored_data()
    {
        // Client states in which further plug-ins must leave the connected client alone.
        QTest::addColumn<int>("state");
        QTest::newRow("idle") << int(JXClient::State_Idle);
        QTest::newRow("in service") << int(JXClient::State_InService);
    }

    void secondPlugInWhileConnectedIsIgnored()
    {
        QFETCH(int, state);
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        manager.onDevicePlugin(volume(QStringLiteral("Zelto99")));
        JXClient* client = manager.getConnectedDevice();
        // Moves the client from State_Idle to the row's state; for the idle row this leaves it
        // unchanged and still returns true.
        QVERIFY(client->setStateWithMatch(JXClient::State_Idle, JXClient::State(state)));

        // Neither a second volume nor a raw-flash device with another uuid displaces the client;
        // the counts below show that both new services were freed and no second client was left.
        manager.onDevicePlugin(volume(QStringLiteral("Other"), QStringLiteral("OT01000000000001")));
        manager.onDevicePlugin(rawFlash(QStringLiteral("Raw"), QStringLiteral("RA01")));
        QCOMPARE(manager.getConnectedDevice(), client);
        QCOMPARE(listener.names(), QStringList({"connected"}));
        QCOMPARE(TestClient::live.load(), 1);
        QCOMPARE(TestService::live.load(), 1); // only the connected client's
        // Returns the client to State_Idle before the manager is destroyed.
        QVERIFY(client->setStateWithMatch(JXClient::State(state), JXClient::State_Idle));
    }

    void factoryWithoutClientLeavesManagerEmpty()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        // Both plug-ins must leave the manager without a client and send no event: the NotReady
        // row's factory yields no client, and the second row has its factory cleared.
        manager.onDevicePlugin(volume(QStringLiteral("NotReady")));
        stRegDevInfo noFactory = testRow(QStringLiteral("Zelto99"));
        noFactory.factory = nullptr;
        manager.onDevicePlugin(new TestService(JXDeviceService::DEVICE_FS, QString(), noFactory));
        QVERIFY(!manager.getConnectedDevice());
        QVERIFY(listener.events.isEmpty());
    }

    void unplugRetiresClientUntilNextChange()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        manager.onDeviceUnplugin(); // no client: nothing
        QVERIFY(listener.events.isEmpty());

        manager.onDevicePlugin(volume(QStringLiteral("Zelto99")));
        // QPointer turns null once the client QObject is deleted, which lets the test see that the
        // manager keeps one retired client and deletes it only when the next one is retired.
        QPointer<JXClient> first = manager.getConnectedDevice();
        manager.onDeviceUnplugin();
        QCOMPARE(listener.names(), QStringList({"connected", "disconnected"}));
        QCOMPARE(listener.events.last().client, first.data());
        QVERIFY(!manager.getConnectedDevice());
        QVERIFY(first); // listeners may still use it
        QVERIFY(first->isRetired()); // but it serves no data again

        // Another model may come back at once.
        manager.onDevicePlugin(volume(QStringLiteral("Zelto50"), QStringLiteral("ZE02000000000002")));
        QPointer<JXClient> second = manager.getConnectedDevice();
        QVERIFY(second);
        QVERIFY(!second->isRetired());
        QVERIFY(first); // still the previous client
        manager.onDeviceUnplugin();
        QVERIFY(!first); // deleted when the next client was retired
        QVERIFY(second);
    }

    void replugWithinFiveSecondsIsRefusedForTwoModels_data()
    {
        // Only Zelto21 and Zelto20plus are refused after a recent unplug; the model match is
        // case-sensitive, so zelto21 connects.
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("connects");
        QTest::newRow("Zelto21") << QStringLiteral("Zelto21") << false;
        QTest::newRow("Zelto20plus") << QStringLiteral("Zelto20plus") << false;
        QTest::newRow("other model") << QStringLiteral("Zelto20") << true;
        QTest::newRow("case counts") << QStringLiteral("zelto21") << true;
    }

    void replugWithinFiveSecondsIsRefusedForTwoModels()
    {
        QFETCH(QString, model);
        QFETCH(bool, connects);
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);

        // Never unplugged before: any model connects.
        manager.onDevicePlugin(volume(model));
        QVERIFY(manager.getConnectedDevice());
        manager.onDeviceUnplugin();
        listener.events.clear();

        // Plugging the same model right after the unplug falls inside the refusal window; a
        // refused model yields no client and no event.
        manager.onDevicePlugin(volume(model));
        QCOMPARE(manager.getConnectedDevice() != nullptr, connects);
        QCOMPARE(listener.names(), connects ? QStringList({"connected"}) : QStringList());
        QCOMPARE(TestClient::live.load(), connects ? 2 : 1); // the refused client is gone, the retired one kept
    }

    void waitingClientIgnoresUnplugAndVolumes()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        manager.onDevicePlugin(volume(QStringLiteral("Zelto21")));
        JXClient* client = manager.getConnectedDevice();
        // A client waiting for an update must survive the unplug and the volume that follow.
        QVERIFY(client->setStateWithMatch(JXClient::State_Idle, JXClient::State_WaitForUpdate));

        // In a waiting state the unplug report neither retires the client nor sends disconnected.
        manager.onDeviceUnplugin();
        // ignoreMessage also fails the test if this critical message is never logged, so it checks
        // that the manager reports the refused volume.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("find device service DEVICE_FS for software update"));
        manager.onDevicePlugin(volume(QStringLiteral("Zelto21")));
        QCOMPARE(manager.getConnectedDevice(), client);
        QCOMPARE(listener.names(), QStringList({"connected"}));
        // The returning volume's service was freed, and only the waiting client's own service
        // remains.
        QCOMPARE(TestService::live.load(), 1);
        QVERIFY(client->setStateWithMatch(JXClient::State_WaitForUpdate, JXClient::State_Idle));
    }

    void waitingClientResumesWithItsReturningDevice_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("resumed");
        // Each waiting state maps to the action the client resumes, in the text form TestClient
        // records.
        QTest::newRow("update") << int(JXClient::State_WaitForUpdate) << QStringLiteral("updateTotal(,)");
        QTest::newRow("factory restore") << int(JXClient::State_WaitForRestore) << QStringLiteral("restoreFactory()");
    }

    void waitingClientResumesWithItsReturningDevice()
    {
        QFETCH(int, state);
        QFETCH(QString, resumed);
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        const QString uuid = QStringLiteral("ZE21000000000009");
        manager.onDevicePlugin(volume(QStringLiteral("Zelto21"), uuid));
        auto* client = static_cast<TestClient*>(manager.getConnectedDevice());
        QVERIFY(client->setStateWithMatch(JXClient::State_Idle, JXClient::State(state)));

        // A raw-flash device with the waiting client's uuid is handed to that client, which
        // resumes its pending action instead of a new client being made.
        manager.onDevicePlugin(rawFlash(QStringLiteral("Zelto21"), uuid));
        // finished() is emitted on the client's thread: a spy on it would record there while this thread reads.
        QVERIFY(client->wait(5000));
        QCOMPARE(client->resumedActions(), QStringList({resumed}));
        QCOMPARE(client->getServiceType(), int(JXDeviceService::DEVICE_SCSI)); // the client now holds it
        QCOMPARE(manager.getConnectedDevice(), client);
        QCOMPARE(listener.names(), QStringList({"connected"}));
        // Only the raw-flash service handed to the client is still alive.
        QCOMPARE(TestService::live.load(), 1);
    }

    void waitingClientIsReplacedByAnotherRawFlashDevice()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        manager.onDevicePlugin(volume(QStringLiteral("Zelto21"), QStringLiteral("ZE21000000000009")));
        QPointer<JXClient> waiting = manager.getConnectedDevice();
        QVERIFY(waiting->setStateWithMatch(JXClient::State_Idle, JXClient::State_WaitForUpdate));

        // A raw-flash device with a different uuid replaces the waiting client instead of resuming
        // it.
        manager.onDevicePlugin(rawFlash(QStringLiteral("Zelto40"), QStringLiteral("ZE40000000000001")));
        JXClient* replacement = manager.getConnectedDevice();
        QVERIFY(replacement && replacement != waiting);
        QCOMPARE(listener.names(), QStringList({"connected", "connected"})); // no disconnect in between
        QVERIFY(waiting);                                                    // retired, not deleted
        // The replaced client resumed nothing.
        QVERIFY(static_cast<TestClient*>(waiting.data())->resumedActions().isEmpty());
        // Returns the retired client to State_Idle so the manager can be torn down with it.
        QVERIFY(waiting->setStateWithMatch(JXClient::State_WaitForUpdate, JXClient::State_Idle));
    }

    void actionDoneGoesOutWithTheCurrentClientOrNull()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        // With no client the event is still dispatched, carrying a null client and the given
        // action code.
        manager.dispatchActionDoneEvent(25);
        QCOMPARE(listener.events.size(), 1);
        QCOMPARE(listener.events.last().client, nullptr);
        QCOMPARE(listener.events.last().action, 25);

        manager.onDevicePlugin(volume(QStringLiteral("Zelto99")));
        // Action code 0 is dispatched like any other.
        manager.dispatchActionDoneEvent(0);
        QCOMPARE(listener.events.last().name, QStringLiteral("actionDone"));
        QCOMPARE(listener.events.last().client, manager.getConnectedDevice());
        QCOMPARE(listener.events.last().action, 0);
    }

    void listenerAddedDuringEventIsCalledInTheSameDispatch()
    {
        JXDeviceManager manager;
        QStringList order;
        DeviceEventRecorder first(QStringLiteral("first"), &order);
        DeviceEventRecorder late(QStringLiteral("late"), &order);
        // The first listener adds the late one from inside its own callback; the late one must
        // still hear the same event.
        first.onEvent = [&](const DeviceEventRecorder::Event&) { manager.addListener(&late); };
        manager.addListener(&first);
        manager.onDevicePlugin(volume(QStringLiteral("Zelto99")));
        QCOMPARE(order, QStringList({"first:connected", "late:connected"}));
        // first's callback runs again and adds late a second time, which the once-only rule
        // ignores, so each listener hears actionDone once.
        manager.dispatchActionDoneEvent(2);
        QCOMPARE(order.mid(2), QStringList({"first:actionDone", "late:actionDone"}));
    }

    void disconnectDeviceTellsListenersAndRetires()
    {
        JXDeviceManager manager;
        DeviceEventRecorder listener;
        manager.addListener(&listener);
        // Without a client, both disconnect and eject report false.
        QVERIFY(!manager.disconnectDevice());
        QVERIFY(!manager.ejectConnectedDevice());

        manager.onDevicePlugin(rawFlash(QStringLiteral("Zelto40"), QStringLiteral("ZE40000000000001")));
        QPointer<JXClient> client = manager.getConnectedDevice();
        // Disconnecting a connected client returns true, tells listeners and clears the connected
        // device.
        QVERIFY(manager.disconnectDevice());
        QCOMPARE(listener.names(), QStringList({"connected", "disconnected"}));
        QVERIFY(!manager.getConnectedDevice());
        // The client stays alive after disconnect, as after an unplug.
        QVERIFY(client);
    }
};

// Creates a QCoreApplication instead of a GUI application and runs every private slot as a test,
// with cleanup after each.
QTEST_GUILESS_MAIN(TestJXDeviceManager)
#include "tst_jxdevicemanager.moc"
