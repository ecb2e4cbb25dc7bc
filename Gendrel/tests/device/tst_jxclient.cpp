/*
 * Tests JXClient's action machinery through TestDriver. Each action is accepted once, runs on a
 * worker thread and ends with its signal and the device manager's listener call on the main
 * thread, in order. The file also covers faults that cut an action off, state compare-and-set,
 * settings switches and force-update checks, flash writing through a SCSI service, name records as
 * text and pictures, profile XML and the driver factory. The test object is a
 * JXDeviceManagerListener, registered in initTestCase, and records every signal and listener call
 * into m_events. A replacement C library read() fails one chosen file from a chosen offset;
 * FailingRead, under its mutex, carries that choice from the flash test to read().
 */
#include <QtTest>

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

#include "compress/lz.h"
#include "device/jxclient.h"
#include "device/jxdeviceimpl.h"
#include "device/jxdevicemanager.h"
#include "jxclienttestdriver.h"
#include "jxdaemon.h"
#include "jxenv.h"
#include "profile/jxprofiledata.h"
#include "psf/gen2/jxpsfmultilangstring_1_5.h"
#include "system/jxscsideviceservice.h"
#include "jxapplicationsetup.h"

namespace {

// A file whose reads fail from an offset on, as a disk or card does that fails part way through it: its path, and
// the offset. None while the path is empty.
struct FailingRead
{
    // Held by read() while it checks path and from, and by the test while it sets or clears them.
    std::mutex mutex;
    // Compared with the target of /proc/self/fd, so it must be a canonical path, as the flash test
    // takes it.
    std::string path;
    // Byte offset from which reads fail; a read that starts before it is cut short there.
    off_t from = 0;
};

FailingRead& failingRead()
{
    // Allocated once and never freed, so it stays valid for reads made while statics are torn down
    // at exit.
    static FailingRead* const failing = new FailingRead;
    return *failing;
}

// alive counts live instances, which lets the factory test tell whether the factory or the driver
// deleted a service or kept it.
class CountedService : public JXDeviceService
{
public:
    static int alive;
    CountedService() { ++alive; }
    ~CountedService() override { --alive; }
    [[nodiscard]] bool readDeviceUUID(QString&) override { return false; }
    stRegDevInfo* getRegistryInfo() override { return nullptr; }
    int getType() override { return DEVICE_FS; }
};
int CountedService::alive = 0;

// A SCSI channel that keeps what is written to it.
class RecordingScsiService : public JXSCSIDeviceService
{
public:
    QList<QByteArray> commands;
    QByteArray written;
    [[nodiscard]] bool readDeviceUUID(QString&) override { return false; }
    stRegDevInfo* getRegistryInfo() override { return nullptr; }
    int getType() override { return DEVICE_SCSI; }
    [[nodiscard]] bool openClient() override { return true; }
    [[nodiscard]] bool closeClient() override { return true; }
    bool writeClient(const unsigned char* command, unsigned long commandLength, const unsigned char* data,
                     unsigned long dataLength) override
    {
        commands << QByteArray(reinterpret_cast<const char*>(command), int(commandLength));
        written.append(reinterpret_cast<const char*>(data), int(dataLength));
        return true;
    }
    [[nodiscard]] bool readClient(const unsigned char*, unsigned long, unsigned char*, unsigned long) override
    {
        return false;
    }
};

// ready decides what initial() returns, which decides whether FactoryDriver::create gives a client
// or null.
class FactoryDriver : public JXDeviceImpl<FactoryDriver, TestDriver>
{
public:
    static bool ready;
    [[nodiscard]] bool initial() override { return ready; }
};
bool FactoryDriver::ready = false;

} // namespace

// Every read passes the failing file: the bytes before its offset arrive, a read from there fails.
extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    using Read = ssize_t (*)(int, void*, size_t);
    // A sanitizer build wraps the C library's calls itself: its wrapper is the one to call on.
    static const Read next = [] {
        // A sanitizer's read wrapper is used when present; otherwise the next read after this one
        // in lookup order.
        void* symbol = ::dlsym(RTLD_DEFAULT, "__interceptor_read");
        return reinterpret_cast<Read>(symbol ? symbol : ::dlsym(RTLD_NEXT, "read"));
    }();
    FailingRead& failing = failingRead();
    std::unique_lock<std::mutex> lock(failing.mutex);
    // With no failing file chosen, every read passes through unchanged.
    if (!failing.path.empty()) {
        char target[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        // readlink does not add a terminating zero, so the comparison below uses the returned
        // length.
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        // Only a descriptor whose open file is exactly the chosen path, with a known offset, is
        // affected.
        if (length > 0 && at >= 0 && failing.path.compare(0, std::string::npos, target, size_t(length)) == 0) {
            if (at >= failing.from) {
                errno = EIO;
                return -1;
            }
            // For example, at offset 0 with from 4096, a read of 8192 bytes returns at most 4096,
            // and the next read starts at 4096 and fails.
            count = std::min(count, size_t(failing.from - at));
        }
    }
    // Released before the real read, so the mutex is never held during the I/O itself.
    lock.unlock();
    return next(fd, buffer, count);
}

namespace {

QByteArray textRecord(const QString& text, const QString& code)
{
    // Zeroed 256-byte buffer, cut back afterwards to the bytes the record reports it used; a
    // record must fit in 256 bytes.
    QByteArray buffer(256, '\0');
    JXPSFMultiLangString_1_5 record(buffer.data(), true);
    record.setString(text, code, false, false);
    buffer.truncate(int(record.getBytesCount()));
    return buffer;
}

// A record whose payload is a compressed 1-bit picture: marker bit and size, signed width, then the stream.
QByteArray compressedRecord(const QByteArray& stream, signed char width)
{
    // A 12-byte head with the code at bytes 4 to 6. Byte 2 counts the payload: the stream plus its
    // two leading bytes.
    QByteArray record(12, '\0');
    record[0] = 0x01;
    record[2] = char(stream.size() + 2);
    record[4] = 'e';
    record[5] = 'n';
    record[6] = 'g';
    // The size shares a byte with the marker bit, so the stream must be shorter than 128 bytes,
    // which compressedPictureRecord checks.
    record.append(char(0x80 | stream.size()));
    record.append(char(width));
    record.append(stream);
    return record;
}

bool ink(const QImage& image, int x, int y)
{
    // A gray level below 128 counts as ink, so black pixels are true and white ones false.
    return qGray(image.pixel(x, y)) < 128;
}

} // namespace

class TestJXClient : public QObject, public JXDeviceManagerListener
{
    Q_OBJECT

public:
    void onDeviceConnected(JXClient*) override {}
    void onDeviceDisconnected(JXClient*) override {}
    void onDeviceEjected(JXClient*) override {}
    // m_onDone lets a test start a new action from inside the listener call.
    void onDeviceActionDone(JXClient* client, int action) override
    {
        record(QStringLiteral("actionDone %1").arg(action));
        m_doneClient = client;
        if (m_onDone)
            m_onDone(action);
    }

private:
    QTemporaryDir m_home;
    QStringList m_events;
    bool m_offMainThread = false;
    // Starts as a non-null marker, so a test sees whether the listener set it to null.
    JXClient* m_doneClient = reinterpret_cast<JXClient*>(1);
    std::function<void(int)> m_onDone;

    void record(const QString& event)
    {
        // Any record made off the test object's thread sets the flag that
        // completionArrivesOnMainThreadInOrder checks.
        if (QThread::currentThread() != thread())
            m_offMainThread = true;
        m_events << event;
    }

    // Each signal appends its name. The list and share signals append path and both parameters run
    // together, e.g. "getShareDataListDone list.xmlab".
    void watch(TestDriver& client)
    {
        connect(&client, &JXClient::updateTotalDone, this, [this] { record(QStringLiteral("updateTotalDone")); });
        connect(&client, &JXClient::updateAPDone, this, [this] { record(QStringLiteral("updateAPDone")); });
        connect(&client, &JXClient::updateBootLoaderDone, this,
                [this] { record(QStringLiteral("updateBootLoaderDone")); });
        connect(&client, &JXClient::importMapDone, this, [this] { record(QStringLiteral("importMapDone")); });
        connect(&client, &JXClient::deleteMapDone, this, [this] { record(QStringLiteral("deleteMapDone")); });
        connect(&client, &JXClient::finalizeDone, this, [this] { record(QStringLiteral("finalizeDone")); });
        connect(&client, &JXClient::readDataDone, this, [this] { record(QStringLiteral("readDataDone")); });
        connect(&client, &JXClient::getShareDataListDone, this, [this](JXClientShareDataList list) {
            record(QStringLiteral("getShareDataListDone ") + list.path + list.param1 + list.param2);
        });
        connect(&client, &JXClient::getShareDataDone, this, [this](JXClientShareData data) {
            record(QStringLiteral("getShareDataDone ") + data.path + data.param1 + data.param2);
        });
        connect(&client, &JXClient::updateComponentDone, this,
                [this] { record(QStringLiteral("updateComponentDone")); });
        connect(&client, &JXClient::batchDone, this,
                [this](JXClientShareData data) { record(QStringLiteral("batchDone ") + data.path); });
    }

    // The case numbers are the action numbers the listener reports, e.g. 0 gives "actionDone 0".
    // Case 23 has no result to return, and numbers without a case are refused.
    static bool startAction(TestDriver& client, int action)
    {
        switch (action) {
        case 0: return client.updateTotal(QStringLiteral("Total.zip"), QStringLiteral("ENG"));
        case 2: return client.updateAP(QStringLiteral("ap.bin"));
        case 3: return client.updateBootLoader(QStringLiteral("boot.bin"));
        case 4: return client.importMap(nullptr);
        case 5: return client.deleteMap(nullptr);
        case 6: return client.finalize();
        case 7: return client.readData();
        case 8: return client.getShareDataList({QStringLiteral("list.xml"), QStringLiteral("a"), QStringLiteral("b")});
        case 9: return client.getShareData({QStringLiteral("share.zip"), QStringLiteral("c"), QStringLiteral("d")});
        case 10: return client.updateComponent(QStringLiteral("Total.zip"), QString(), QString(), QStringLiteral("1"));
        case 16: return client.batch({QStringLiteral("overview.xml"), QString(), QString()});
        case 17: return client.exportTrack(QStringLiteral("tracks"));
        case 18: return client.makeUploadZip();
        case 19: return client.importDownloadZip(QStringLiteral("down.zip"));
        case 20: return client.readDeviceProfile(QStringLiteral("profile.xml"));
        case 21: return client.writeDeviceProfile(QStringLiteral("profile.xml"));
        case 22: return client.restoreFactory(QStringLiteral("factory"));
        case 23: client.startSilentAction(); return true;
        case 24: return client.mapUpdate(QStringLiteral("map"));
        case 25: return client.updateAlp(QStringLiteral("alp.bin"), 7);
        default: return false;
        }
    }

    QString settingsPath() const { return JXEnv::getInstance()->getJXSettingPath(); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        // Settings and written files then stay inside the temporary folder.
        JXEnv::getInstance()->setUserDataBaseFolder(m_home.path());
        // The share-data rows write their relative file names here.
        QVERIFY(QDir::setCurrent(m_home.path()));
        // The test object hears every action's completion from here on, whichever test started it.
        JXDaemon::getInstance()->getDeviceManager()->addListener(this);
    }

    void cleanupTestCase() { QVERIFY(JXDaemon::getInstance()->getDeviceManager()->removeListener(this)); }

    void init()
    {
        m_events.clear();
        m_offMainThread = false;
        m_onDone = nullptr;
        // Each test and row starts without a settings file, so a key missing from a row is really
        // missing.
        QFile::remove(settingsPath());
    }

    void secondActionIsRefusedAndKeepsFirstArguments()
    {
        // The gate holds the worker inside the first action; started tells the test that the
        // action began.
        QSemaphore gate;
        TestDriver client;
        client.gate = &gate;
        watch(client);

        QVERIFY(client.updateTotal(QStringLiteral("first.zip"), QStringLiteral("ENG")));
        QVERIFY(client.started.tryAcquire(1, 5000));
        QVERIFY(client.isBusy());
        // While busy, every start is refused, whether another action or the same one with new
        // arguments.
        QVERIFY(!client.updateTotal(QStringLiteral("second.zip"), QStringLiteral("GER")));
        QVERIFY(!client.updateAP(QStringLiteral("ap.bin")));
        // The profile and upload-zip actions log a warning naming the refused action.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Busy when Action_WriteProfile 0$")));
        QVERIFY(!client.writeDeviceProfile(QStringLiteral("profile.xml")));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Busy when Action_MakeUploadZip 0$")));
        QVERIFY(!client.makeUploadZip());

        gate.release();
        QTRY_VERIFY(!client.isBusy());
        // Only the first action's signal and listener call, in that order.
        QCOMPARE(m_events, QStringList({QStringLiteral("updateTotalDone"), QStringLiteral("actionDone 0")}));
        QCOMPARE(client.seenFile, QStringLiteral("first.zip"));
        QCOMPARE(client.seenLang, QStringLiteral("ENG"));
        QCOMPARE(client.runs.load(), 1);
    }

    void completionArrivesOnMainThreadInOrder_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QStringList>("events");
        // error is what getError reports after a clean run; actions 17 to 21 report through their
        // results, and action 23 emits nothing.
        QTest::addColumn<bool>("error");

        QTest::newRow("0 updateTotal") << 0 << QStringList{"updateTotalDone", "actionDone 0"} << false;
        QTest::newRow("2 updateAP") << 2 << QStringList{"updateAPDone", "actionDone 2"} << false;
        QTest::newRow("3 updateBootLoader") << 3 << QStringList{"updateBootLoaderDone", "actionDone 3"} << false;
        QTest::newRow("4 importMap") << 4 << QStringList{"importMapDone", "actionDone 4"} << false;
        QTest::newRow("5 deleteMap") << 5 << QStringList{"deleteMapDone", "actionDone 5"} << false;
        QTest::newRow("6 finalize") << 6 << QStringList{"finalizeDone", "actionDone 6"} << false;
        QTest::newRow("7 readData") << 7 << QStringList{"readDataDone", "actionDone 7"} << false;
        QTest::newRow("8 getShareDataList")
            << 8 << QStringList{"getShareDataListDone list.xmlab", "actionDone 8"} << false;
        QTest::newRow("9 getShareData") << 9 << QStringList{"getShareDataDone share.zipcd", "actionDone 9"} << true;
        QTest::newRow("10 updateComponent") << 10 << QStringList{"updateComponentDone", "actionDone 10"} << false;
        QTest::newRow("16 batch") << 16 << QStringList{"batchDone overview.xml", "actionDone 16"} << false;
        QTest::newRow("17 exportTrack") << 17 << QStringList{"actionDone 17"} << true;
        QTest::newRow("18 makeUploadZip") << 18 << QStringList{"actionDone 18"} << true;
        QTest::newRow("19 importDownloadZip") << 19 << QStringList{"actionDone 19"} << true;
        QTest::newRow("20 readDeviceProfile") << 20 << QStringList{"actionDone 20"} << true;
        QTest::newRow("21 writeDeviceProfile") << 21 << QStringList{"actionDone 21"} << true;
        QTest::newRow("22 restoreFactory") << 22 << QStringList{"actionDone 22"} << false;
        QTest::newRow("23 silent") << 23 << QStringList{} << true;
        QTest::newRow("24 mapUpdate") << 24 << QStringList{"actionDone 24"} << false;
        QTest::newRow("25 updateAlp") << 25 << QStringList{"actionDone 25"} << false;
    }

    void completionArrivesOnMainThreadInOrder()
    {
        QFETCH(int, action);
        QFETCH(QStringList, events);
        QFETCH(bool, error);

        TestDriver client;
        watch(client);
        // Reset for each row, so the check below sees this row's listener call set it to null.
        m_doneClient = reinterpret_cast<JXClient*>(1);
        QVERIFY(startAction(client, action));
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(m_events, events);
        QVERIFY(!m_offMainThread);
        QCOMPARE(client.getError(nullptr), error);
        QCOMPARE(client.getState(), JXClient::State_Idle);
        if (!events.isEmpty())
            QCOMPARE(m_doneClient, static_cast<JXClient*>(nullptr)); // no connected device in the manager
    }

    // An action cut off by a fault right after a success is failed for every reader of its outcome: the flag, the
    // code and the result list, not what the success left. The completion still arrives.
    void faultAfterASuccessFailsTheAction_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<QVariantList>("results");
        for (int action : {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16, 22, 23, 24, 25})
            QTest::newRow(qPrintable(QString::number(action))) << action << QVariantList();
        QTest::newRow("17 exportTrack") << 17 << QVariantList();
        QTest::newRow("18 makeUploadZip") << 18 << QVariantList{QString()};
        QTest::newRow("19 importDownloadZip") << 19 << QVariantList{false};
        QTest::newRow("20 readDeviceProfile") << 20 << QVariantList{false};
        QTest::newRow("21 writeDeviceProfile") << 21 << QVariantList{false};
    }

    void faultAfterASuccessFailsTheAction()
    {
        QFETCH(int, action);
        QFETCH(QVariantList, results);
        TestDriver client;
        watch(client);
        // A clean run first, to capture the events a fault must still deliver.
        QVERIFY(startAction(client, action));
        QTRY_VERIFY(!client.isBusy());
        const QStringList events = m_events;
        if (action == 17)
            QCOMPARE(client.getResults(), QVariantList{QStringLiteral("a.gpx")});
        m_events.clear();

        // The driver raises this signal when the action starts.
        client.raiseOnStart = SIGBUS;
        QTest::ignoreMessage(
            QtCriticalMsg,
            QRegularExpression(QStringLiteral("the action %1 was cut off by the signal %2$").arg(action).arg(SIGBUS)));
        QVERIFY(startAction(client, action));
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(m_events, events);
        int code = -1;
        QVERIFY(client.getError(&code));
        QCOMPARE(code, JXClient::FaultError);
        QCOMPARE(client.getResults(), results);
        // The state stays InService after a fault, so later actions are refused, as the next test
        // shows.
        QCOMPARE(client.getState(), JXClient::State_InService);
    }

    // What a faulted action leaves behind is no outcome either, nor is what the last action left an outcome of the
    // next one refused after the fault: a list the faulted action did not get to remove, results of another action.
    void faultLeavesNothingStaleForTheNextReader()
    {
        TestDriver client;
        watch(client);
        // Runs one action that the given signal cuts off, then switches the fault off again.
        const auto fault = [&client](int action, int signalNumber) {
            client.raiseOnStart = signalNumber;
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("was cut off by the signal")));
            QVERIFY(startAction(client, action));
            QTRY_VERIFY(!client.isBusy());
            client.raiseOnStart = 0;
        };
        // The action is accepted, but the run finds the client busy, logs it and ends with an
        // error and the given results.
        const auto refused = [&client](int action, const QVariantList& results) {
            QTest::ignoreMessage(QtCriticalMsg,
                                 QRegularExpression(QStringLiteral("device is busy in action= %1$").arg(action)));
            QVERIFY(startAction(client, action));
            QTRY_VERIFY(!client.isBusy());
            int code = -1;
            QVERIFY(client.getError(&code));
            QCOMPARE(client.getResults(), results);
        };

        // A clean list action writes list.xml in the current folder, the temporary one.
        QVERIFY(startAction(client, 8));
        QTRY_VERIFY(!client.isBusy());
        QVERIFY(QFile::exists(QStringLiteral("list.xml")));
        fault(8, SIGSEGV);
        QVERIFY2(!QFile::exists(QStringLiteral("list.xml")), "the list of the success stands in for the faulted one");

        // The client is still in service: every later action is refused, and reports its own failure.
        refused(17, {});
        refused(20, {false});
        refused(17, {});
        refused(18, {QString()});
        // A list.xml made by hand, so the refused list action must remove it too.
        QFile old(QStringLiteral("list.xml"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        refused(8, {});
        QVERIFY2(!QFile::exists(QStringLiteral("list.xml")), "a refused list action hands on an old list");
        QCOMPARE(client.getState(), JXClient::State_InService);
    }

    void errorFlagIsNegationOfResult_data()
    {
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("code");
        QTest::newRow("success") << true << 0;
        QTest::newRow("failure with code") << false << 4;
    }

    void errorFlagIsNegationOfResult()
    {
        // The driver returns result and sets errorCode; getError must give the negation and the
        // code.
        QFETCH(bool, result);
        QFETCH(int, code);
        TestDriver client;
        client.result = result;
        client.errorCode = code;
        QVERIFY(client.updateTotal(QStringLiteral("Total.zip"), QString()));
        QTRY_VERIFY(!client.isBusy());
        int readCode = -1;
        QCOMPARE(client.getError(&readCode), !result);
        QCOMPARE(readCode, code);
        // The action ran on the worker thread, not on the test's thread.
        QVERIFY(client.workerThread != QThread::currentThread());
    }

    void newActionMayStartFromCompletionHandlers()
    {
        TestDriver client;
        watch(client);
        // Started from updateTotalDone, before actionDone 0 is recorded, and still accepted, so
        // the client is no longer busy when that signal arrives.
        connect(&client, &JXClient::updateTotalDone, this,
                [&client] { QVERIFY(client.updateAP(QStringLiteral("from signal"))); });
        // A third action, started from the listener once the second one is done.
        m_onDone = [&client](int action) {
            if (action == JXClient::Action_UpdateAP)
                QVERIFY(client.mapUpdate(QStringLiteral("from listener")));
        };
        QVERIFY(client.updateTotal(QStringLiteral("Total.zip"), QString()));
        // Two events for each of the first two actions and one for mapUpdate, which has no signal
        // of its own.
        QTRY_COMPARE(m_events.size(), 5);
        QCOMPARE(m_events,
                 QStringList({"updateTotalDone", "actionDone 0", "updateAPDone", "actionDone 2", "actionDone 24"}));
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(client.runs.load(), 3);
        QCOMPARE(client.seenFile, QStringLiteral("from listener"));
    }

    void stateCompareAndSetHasOneWinner()
    {
        TestDriver client;
        // Eight threads spin on go and then race the same Idle-to-InService change; across 100
        // rounds exactly one may win each time.
        const int threadCount = 8;
        for (int round = 0; round < 100; ++round) {
            std::atomic<bool> go{false};
            std::atomic<int> winners{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < threadCount; ++t)
                threads.emplace_back([&] {
                    while (!go.load())
                        std::this_thread::yield();
                    if (client.setStateWithMatch(JXClient::State_Idle, JXClient::State_InService))
                        ++winners;
                });
            go = true;
            for (std::thread& thread : threads)
                thread.join();
            QCOMPARE(winners.load(), 1);
            QCOMPARE(client.getState(), JXClient::State_InService);
            // Back to Idle for the next round; this succeeds only because the state is InService.
            QVERIFY(client.setStateWithMatch(JXClient::State_InService, JXClient::State_Idle));
        }
        // setStateWithoutMatch changes the state only when it is not the first argument: from
        // Idle, passing Idle is refused and passing InService succeeds.
        QVERIFY(!client.setStateWithoutMatch(JXClient::State_Idle, JXClient::State_FactoryRestore));
        QVERIFY(client.setStateWithoutMatch(JXClient::State_InService, JXClient::State_FactoryRestore));
        QCOMPARE(client.getState(), JXClient::State_FactoryRestore);
    }

    void refusedClaimStillCompletes()
    {
        TestDriver client;
        watch(client);
        // The state is taken by hand, so the action that follows finds the client busy.
        QVERIFY(client.setStateWithMatch(JXClient::State_Idle, JXClient::State_InService));
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("JXClient::run\\(\\) : device is busy in action= 0$")));
        QVERIFY(client.updateTotal(QStringLiteral("Total.zip"), QString()));
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(m_events, QStringList({"updateTotalDone", "actionDone 0"}));
        QVERIFY(client.getError(nullptr));
        // The driver's action never ran, yet the completion arrived with an error and the state
        // stayed as it was.
        QCOMPARE(client.runs.load(), 0);
        QCOMPARE(client.getState(), JXClient::State_InService);
    }

    void waitingStateRunsWithoutEvents()
    {
        TestDriver client;
        watch(client);
        // In WaitForRestore the action runs, but the reset back logs a failure and no signal or
        // listener call comes.
        QVERIFY(client.setStateWithMatch(JXClient::State_Idle, JXClient::State_WaitForRestore));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("reset in service failed, action= 0$")));
        QVERIFY(client.updateTotal(QStringLiteral("Total.zip"), QString()));
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(client.runs.load(), 1);
        QCOMPARE(client.getState(), JXClient::State_WaitForRestore);
        QCOMPARE(m_events, QStringList());
    }

    void progressDuringAndAfterAction()
    {
        TestDriver client;
        // -1 outside an action; the driver saw 0 while it ran.
        QCOMPARE(client.getTaskProgress(), -1.0f);
        QVERIFY(client.readData());
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(client.progressSeen, 0.0f);
        QCOMPARE(client.getTaskProgress(), -1.0f);
    }

    void restoreFactoryClearsForceFlagEvenWhenBusy()
    {
        QSemaphore gate;
        TestDriver client;
        client.gate = &gate;
        QVERIFY(client.readData());
        JXEnv::getInstance()->setForceDeviceUpdate(true);
        // Refused because readData is still held at the gate, yet the force flag is cleared
        // anyway.
        QVERIFY(!client.restoreFactory(QStringLiteral("factory")));
        QVERIFY(!JXEnv::getInstance()->isForceDeviceUpdate());
        gate.release();
        QTRY_VERIFY(!client.isBusy());
    }

    void componentArgumentsAndClear()
    {
        TestDriver client;
        // Arguments are package file, model, component and version, in that order; empty ones stay
        // empty.
        QVERIFY(client.updateComponent(QStringLiteral("Total.zip"), QString(), QString(), QStringLiteral("1")));
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(client.seenComponent.packageFile, QStringLiteral("Total.zip"));
        QCOMPARE(client.seenComponent.version, QStringLiteral("1"));
        QVERIFY(client.seenComponent.model.isEmpty());
        QVERIFY(client.seenComponent.component.isEmpty());

        JXClientCompUpdateInfo info{QStringLiteral("a"), QString(""), QStringLiteral("c"), QStringLiteral("d")};
        info.clear();
        // clear makes every field null, even the model set to an empty but non-null string.
        QVERIFY(info.model.isNull() && info.version.isNull() && info.component.isNull() && info.packageFile.isNull());
    }

    void defaultOperations()
    {
        TestDriver client;
        QString text = QStringLiteral("unchanged");
        // The base class's answers, called past the driver's overrides where the driver has its
        // own.
        QVERIFY(client.initial());
        QCOMPARE(client.getServiceType(), -1);
        QCOMPARE(client.getDeviceType(), 1);
        // Reports success without touching the text.
        QVERIFY(client.JXClient::getBootloader(text));
        QCOMPARE(text, QStringLiteral("unchanged"));
        QVERIFY(!client.JXClient::getTotal(text));
        client.total = QStringLiteral("1.2");
        client.totalOk = true;
        // getOS gives what getTotal gives, once the driver reports a total.
        QVERIFY(client.getOS(text)); // follows getTotal
        QCOMPARE(text, QStringLiteral("1.2"));
        QVERIFY(!client.getDrive(text));
        QVERIFY(!client.eject());
        QVERIFY(client.isExist());
        QCOMPARE(client.GetComponentVersion(QStringLiteral("CYCLEROAD")), QStringLiteral("not support"));
        QCOMPARE(client.SimualteFinalize(), 1);
        QCOMPARE(client.getRestoreFactorySteps(), 1);
        QCOMPARE(client.getMainActiveType(), 0);
        QCOMPARE(client.getAlpExpiredDate(), 0u);
        QVERIFY(client.setBatchAction(JXClient::Action_BatchDevice));
        QCOMPARE(client.getImageMetaInfo(QString()).name, QString());
        QCOMPARE(client.getImageMetaInfo(QString()).size, 0);
        QVERIFY(client.getMutex() != nullptr);

        QStringList versions;
        client.ap = QStringLiteral("3.0");
        client.getVersions(versions);
        // The total version first, then the AP version.
        QCOMPARE(versions, QStringList({"1.2", "3.0"}));

        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("call ProjSwCapability failed$")));
        QCOMPARE(client.getCapability(), QString());
    }

    void settingsSwitches_data()
    {
        QTest::addColumn<bool>("nameOk");
        QTest::addColumn<QVariant>("value"); // invalid: no key
        QTest::addColumn<bool>("filter");
        QTest::addColumn<bool>("dontCheck");

        // Without keys the language filter defaults on and the uploaded check stays on.
        QTest::newRow("no key") << true << QVariant() << true << false;
        QTest::newRow("0") << true << QVariant("0") << false << false;
        QTest::newRow("1") << true << QVariant("1") << true << true;
        // An empty value counts as on, like "1".
        QTest::newRow("empty") << true << QVariant("") << true << true;
        // When the model name cannot be read the stored values are not used, and the defaults come
        // back.
        QTest::newRow("name fails") << false << QVariant("0") << true << false;
    }

    void settingsSwitches()
    {
        QFETCH(bool, nameOk);
        QFETCH(QVariant, value);
        QFETCH(bool, filter);
        QFETCH(bool, dontCheck);
        {
            QSettings settings(settingsPath(), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Zelto99"));
            if (value.isValid()) {
                settings.setValue(QStringLiteral("psflanguagefilter"), value);
                settings.setValue(QStringLiteral("dontcheckuploaded"), value);
            }
            settings.setValue(QStringLiteral("MinJXVer"), QStringLiteral("2.9"));
        }
        TestDriver client;
        client.nameOk = nameOk;
        QCOMPARE(client.isSupportImportPSFLanguageFilter(), filter);
        QCOMPARE(client.isDontCheckUploaded(), dontCheck);
        // The required version looks at the model text, not at the result.
        QCOMPARE(client.getRequiredJX(), QStringLiteral("2.9"));
        client.model.clear();
        // With an empty model text the required version is empty even though the key exists.
        QCOMPARE(client.getRequiredJX(), QString());
    }

    void modifyForceUpdateInfo_data()
    {
        QTest::addColumn<bool>("nameOk");
        QTest::addColumn<QString>("total");
        QTest::addColumn<QString>("bootLoader");
        QTest::addColumn<QString>("ap");
        QTest::addColumn<QStringList>("minimums"); // MinImgVer, MinIapVer, MinApVer, MinJXVer
        QTest::addColumn<bool>("forceDevice");
        QTest::addColumn<bool>("forceJX");

        QTest::newRow("nothing required") << true << "1.0"
                                          << "1"
                                          << "1.0" << QStringList{"", "", "", ""} << false << false;
        QTest::newRow("image below") << true << "1.5"
                                     << "1"
                                     << "1.0" << QStringList{"1.6", "", "", ""} << true << false;
        // "10.0" against "9.0" forces an update: the image version is compared as text, and "1"
        // sorts before "9".
        QTest::newRow("image as text") << true << "10.0"
                                       << "1"
                                       << "1.0" << QStringList{"9.0", "", "", ""} << true << false;
        QTest::newRow("image at minimum") << true << "1.6"
                                          << "1"
                                          << "1.0" << QStringList{"1.6", "", "", ""} << false << false;
        QTest::newRow("boot loader below") << true << "1.6"
                                           << "2"
                                           << "1.0" << QStringList{"", "3", "", ""} << true << false;
        QTest::newRow("empty boot loader") << true << "1.6"
                                           << ""
                                           << "1.0" << QStringList{"", "3", "", ""} << false << false;
        QTest::newRow("ap below") << true << "1.6"
                                  << "2"
                                  << "1.0" << QStringList{"", "", "1.1", ""} << true << false;
        QTest::newRow("empty ap") << true << "1.6"
                                  << "2"
                                  << "" << QStringList{"", "", "1.1", ""} << false << false;
        QTest::newRow("companion older") << true << "1.6"
                                         << "2"
                                         << "1.0" << QStringList{"", "", "", "2.9.0.1"} << false << true;
        QTest::newRow("companion parts as numbers") << true << "1.6"
                                                    << "2"
                                                    << "1.0" << QStringList{"", "", "", "2.8.0.100"} << false << true;
        QTest::newRow("companion newer") << true << "1.6"
                                         << "2"
                                         << "1.0" << QStringList{"", "", "", "2.8.0.98"} << false << false;
        // A minimum with only three parts never forces.
        QTest::newRow("companion three parts") << true << "1.6"
                                               << "2"
                                               << "1.0" << QStringList{"", "", "", "2.9.0"} << false << false;
        // When the model name fails nothing is forced, even with minimums the versions are below.
        QTest::newRow("name fails") << false << "1.5"
                                    << "1"
                                    << "1.0" << QStringList{"1.6", "", "", "2.9.0.1"} << false << false;
    }

    void modifyForceUpdateInfo()
    {
        QFETCH(bool, nameOk);
        QFETCH(QString, total);
        QFETCH(QString, bootLoader);
        QFETCH(QString, ap);
        QFETCH(QStringList, minimums);
        QFETCH(bool, forceDevice);
        QFETCH(bool, forceJX);
        {
            QSettings settings(settingsPath(), QSettings::IniFormat);
            settings.beginGroup(QStringLiteral("Zelto99"));
            const QStringList keys{"MinImgVer", "MinIapVer", "MinApVer", "MinJXVer"};
            for (int i = 0; i < keys.size(); ++i)
                if (!minimums.at(i).isEmpty())
                    settings.setValue(keys.at(i), minimums.at(i));
        }
        JXEnv* env = JXEnv::getInstance();
        // Both flags start off for the row and are put back off at the end, because the
        // environment is shared by every test.
        env->setForceDeviceUpdate(false);
        env->setForceJXUpdate(false);
        TestDriver client;
        client.nameOk = nameOk;
        client.total = total;
        client.bootLoader = bootLoader;
        client.ap = ap;
        client.modifyForceUpdateInfo(env);
        QCOMPARE(env->isForceDeviceUpdate(), forceDevice);
        QCOMPARE(env->isForceJXUpdate(), forceJX);
        env->setForceDeviceUpdate(false);
        env->setForceJXUpdate(false);
    }

    void flashWritersHandImageToScsiService()
    {
        TestDriver client;
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("can not open file: .*/ZeltoExData.bin")));
        // No ZeltoExData.bin in the folder, so the external write fails and sets the error.
        QVERIFY(!client.writeFlash(JXClient::FlashMemory::External, m_home.path(), QStringLiteral("Zelto"), 15, 4096));
        QVERIFY(client.getError(nullptr));

        const QByteArray image = QByteArray(2 * 4096, '\x5A') + QByteArray(100, '\x11');
        QFile file(m_home.path() + QStringLiteral("/Zelto.bin"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image);
        file.close();
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("no raw flash service")));
        QTest::ignoreMessage(QtCriticalMsg,
                             QRegularExpression(QStringLiteral("fail to write internal flash for  \"Zelto\"$")));
        // The image exists now, but TestDriver has no raw flash service for an internal write.
        QVERIFY(!client.writeFlash(JXClient::FlashMemory::Internal, m_home.path(), QStringLiteral("Zelto"), 15, 4096));

        FactoryDriver::ready = true;
        auto* service = new RecordingScsiService;
        // The factory hands the service to the driver it creates; service stays usable here for
        // the checks.
        QScopedPointer<JXClient> scsiClient(FactoryDriver::create(service));
        QVERIFY(
            scsiClient->writeFlash(JXClient::FlashMemory::Internal, m_home.path(), QStringLiteral("Zelto"), 15, 4096));
        QCOMPARE(service->commands.size(), 3);
        // The byte at offset 6 of the third command block carries the 15 passed in.
        QCOMPARE(int(service->commands.at(2).at(6)), 15);
        QCOMPARE(service->written.left(image.size()), image);
        // The image of 8192 + 100 bytes is padded with 0xFF to the next multiple of 4096: 12288
        // bytes in all, so 3996 bytes of padding.
        QCOMPARE(service->written.mid(image.size()), QByteArray(4096 - 100, '\xFF'));

        // An image whose read fails after its first block: the reader hands that block over and tells the error only
        // at the next read. Nothing of it goes to the device.
        service->commands.clear();
        // Canonical, because read() compares with the link target the system reports.
        const std::string failing = QFile::encodeName(QFileInfo(file).canonicalFilePath()).toStdString();
        {
            std::lock_guard<std::mutex> lock(failingRead().mutex);
            failingRead().path = failing;
            // The first 4096-byte block reads; the next read fails.
            failingRead().from = 4096;
        }
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral("can not read a whole image from")));
        const bool written =
            scsiClient->writeFlash(JXClient::FlashMemory::Internal, m_home.path(), QStringLiteral("Zelto"), 15, 4096);
        {
            std::lock_guard<std::mutex> lock(failingRead().mutex);
            // Cleared before any check, so a failing check never leaves the image unreadable for
            // later tests.
            failingRead().path.clear();
        }
        QVERIFY(!written);
        QVERIFY(scsiClient->getError(nullptr));
        QVERIFY(service->commands.isEmpty());
    }

    void exportDataListsOnlyWrittenFile()
    {
        TestDriver client;
        QStringList files{QStringLiteral("jxlog.txt")};
        client.exportData(m_home.path(), files);
        QCOMPARE(files, QStringList({"jxlog.txt"}));
        client.writeFlashFile = true;
        client.exportData(m_home.path(), files);
        // The flash dump's name is added only when the driver wrote it, and the file must exist.
        QCOMPARE(files, QStringList({"jxlog.txt", "Zelto99flash.dat"}));
        QVERIFY(QFile::exists(m_home.path() + QStringLiteral("/Zelto99flash.dat")));
    }

    void bitmapNameRecordOnEveryThread()
    {
        TestDriver client;
        const QByteArray direct = client.toPsfBitfont(QStringLiteral("Cafe"), QStringLiteral("eng"), true, false, true);
        // A 12-byte head plus a 128 by 16 one-bit picture: 128 / 8 * 16 = 256 bytes.
        QCOMPARE(direct.size(), 12 + 256);
        QCOMPARE(quint8(direct.at(0)), quint8(0x02)); // has next, not compressed
        QCOMPARE(direct.mid(4, 3), QByteArray("eng"));
        // Width 128 at offset 8 and height 16 at offset 10, both little-endian.
        QCOMPARE(qFromLittleEndian<quint16>(direct.constData() + 8), quint16(128));
        QCOMPARE(qFromLittleEndian<quint16>(direct.constData() + 10), quint16(16));
        QVERIFY(direct.mid(12).count('\0') < 256); // some ink

        // Through the creator from its own thread: painted at once instead of waiting on itself.
        QCOMPARE(client.toPsfBitfont(QStringLiteral("Cafe"), QStringLiteral("eng"), true, false, false), direct);

        // From the worker: painted on the main thread while the worker waits.
        client.renderOnWorker = true;
        QVERIFY(client.readData());
        QTRY_VERIFY(!client.isBusy());
        QCOMPARE(client.rendered, direct);
    }

    // Stopping a client whose action waits for a bit font that only this thread paints: the painting goes on while
    // the stop waits, and the action ends by itself instead of being terminated.
    void stopWhileTheActionWaitsOnABitFont()
    {
        // The direct picture is made first, to compare with what the worker got once the stop
        // returns.
        TestDriver client;
        const QByteArray direct = client.toPsfBitfont(QStringLiteral("Cafe"), QStringLiteral("eng"), true, false, true);
        client.renderOnWorker = true;
        QVERIFY(client.readData());
        // Must keep painting for the worker while it waits, or the worker would never finish.
        client.stopThread();
        QCOMPARE(client.rendered, direct);
        QCOMPARE(client.runs.load(), 1);
    }

    void nameRecordsReadBack()
    {
        TestDriver client;
        QString code;
        // A text record round-trips both text and code.
        QCOMPARE(client.toTextString(textRecord(QStringLiteral("Home"), QStringLiteral("deu")), code),
                 QStringLiteral("Home"));
        QCOMPARE(code, QStringLiteral("deu"));

        const QByteArray record =
            client.toPsfBitfont(QStringLiteral("Cafe"), QStringLiteral("fra"), false, false, true);
        const QImage picture = QImage::fromData(client.toPngString(record, code), "PNG");
        QCOMPARE(code, QStringLiteral("fra"));
        QCOMPARE(picture.size(), QSize(128, 16));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 128; ++x) {
                // Rows of 16 bytes after the 12-byte head, most significant bit first: pixel (9,
                // 1) is bit 6 of byte 12 + 16 + 1 = 29.
                const bool bit = (quint8(record.at(12 + y * 16 + x / 8)) >> (7 - x % 8)) & 1;
                QCOMPARE(ink(picture, x, y), bit);
            }
    }

    void compressedPictureRecord()
    {
        QByteArray rows(2 * 16, '\0');
        for (int y = 0; y < 16; ++y)
            rows[y * 2 + y / 8] = char(0x80 >> (y % 8)); // a diagonal
        QByteArray stream(int(LZ_CompressBound(unsigned(rows.size()))), '\0');
        const int streamSize = LZ_Compress(reinterpret_cast<const unsigned char*>(rows.constData()),
                                           reinterpret_cast<unsigned char*>(stream.data()), unsigned(rows.size()));
        // The stream must fit the 7-bit size in the record's marker byte.
        QVERIFY(streamSize > 0 && streamSize < 128);
        stream.truncate(streamSize);

        TestDriver client;
        QString code;
        const QImage picture = QImage::fromData(client.toPngString(compressedRecord(stream, 16), code), "PNG");
        QCOMPARE(picture.size(), QSize(16, 16));
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                QCOMPARE(ink(picture, x, y), x == y);
    }

    void malformedNameRecords_data()
    {
        QTest::addColumn<QByteArray>("record");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("sizeRejected");
        QByteArray cut(12, '\0');
        // The head claims 20 payload bytes, but only 4 follow.
        cut[2] = 20;
        cut.append("Home");
        QTest::newRow("empty") << QByteArray() << "name record too short" << true;
        QTest::newRow("head cut") << QByteArray(11, '\0') << "name record too short" << true;
        QTest::newRow("payload cut") << cut << "name record cut off" << true;
        // A copy that reaches before the start of the output.
        QTest::newRow("corrupt stream") << compressedRecord(QByteArray("\x01\x01\x04\x05", 4), 16)
                                        << "corrupt compressed name picture" << false;
        // A negative width yields no picture and logs nothing.
        QTest::newRow("negative width") << compressedRecord(QByteArray("\x01\x41", 2), -3) << "" << false;
    }

    void malformedNameRecords()
    {
        QFETCH(QByteArray, record);
        QFETCH(QString, message);
        QFETCH(bool, sizeRejected);
        TestDriver client;
        QString code;
        if (!message.isEmpty())
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(message));
        QVERIFY(client.toPngString(record, code).isEmpty());
        // Only records rejected for their size are also refused by toTextString, with the same
        // warning.
        if (sizeRejected) {
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(message));
            QCOMPARE(client.toTextString(record, code), QString());
        }
    }

    void writeProfileReadsXmlFile_data()
    {
        QTest::addColumn<QByteArray>("xml");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QStringList>("entries"); // key=value

        // Expected entries come sorted by key; the later "User MHR" wins, a nested property
        // counts, "Property" in other case is skipped, and a property without a value gets an
        // empty one.
        QTest::newRow("nested and odd elements")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<settings><property name=\"User Name\" "
                          "value=\"Ann &amp; Bo\"/><group><property name=\"User MHR\" value=\"180\"/></group>"
                          "<Property name=\"Ignored\" value=\"x\"/><property name=\"No Value\"/>"
                          "<property name=\"User MHR\" value=\"181\"/></settings>\n")
            << true << QStringList{"No Value=", "User MHR=181", "User Name=Ann & Bo"};
        QTest::newRow("root is a property")
            << QByteArray("<property name=\"A\" value=\"1\"/>") << true << QStringList{"A=1"};
        // The driver would rewrite the device's profile from a partial or empty map.
        QTest::newRow("cut off") << QByteArray("<settings><property name=\"A\" value=\"1\"/><property name=\"B\" "
                                               "value=\"2\"/><property na")
                                 << false << QStringList{};
        QTest::newRow("no file") << QByteArray() << false << QStringList{};
    }

    void writeProfileReadsXmlFile()
    {
        QFETCH(QByteArray, xml);
        QFETCH(bool, sent);
        QFETCH(QStringList, entries);
        const QString path = m_home.path() + QStringLiteral("/profile.xml");
        QFile::remove(path);
        if (!xml.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(xml);
        }
        TestDriver client;
        const QMap<QString, QString> untouched{{QStringLiteral("not sent"), QStringLiteral("1")}};
        // A profile that must stay as it is whenever the file is not sent.
        client.savedProfile = untouched;
        if (!sent)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("profile.xml")));
        // Accepted even for a bad or missing file; the failure shows only as the warning and the
        // untouched profile.
        QVERIFY(client.writeDeviceProfile(path));
        QTRY_VERIFY(!client.isBusy());
        QVERIFY(client.getError(nullptr)); // the data actions report through their results
        if (!sent) {
            QCOMPARE(client.savedProfile, untouched);
            return;
        }
        QStringList read;
        for (auto it = client.savedProfile.constBegin(); it != client.savedProfile.constEnd(); ++it)
            read << it.key() + QLatin1Char('=') + it.value();
        QCOMPARE(read, entries);
    }

    void profileFormatWithoutReader()
    {
        QByteArray raw(4096, '\0');
        // Format 5 has no reader, so reading and saving fail and leave the raw bytes as they were;
        // the map set on it is kept.
        JXProfileData profile(raw, ProfileFormat::type(5));
        profile.setData({{QStringLiteral("User Sex"), QStringLiteral("1")}});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no reader for this profile format")));
        QVERIFY(!profile.readAll());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no reader for this profile format")));
        QVERIFY(!profile.save());
        QCOMPARE(profile.getRawData(), raw);
        QCOMPARE(profile.getData().size(), 1);
    }

    void factoryGivesServiceToReadyDriver()
    {
        FactoryDriver::ready = false;
        // When initial fails, create returns null and deletes the service it was given.
        QCOMPARE(FactoryDriver::create(new CountedService), static_cast<JXClient*>(nullptr));
        QCOMPARE(CountedService::alive, 0);

        FactoryDriver::ready = true;
        CountedService* first = new CountedService;
        JXClient* client = FactoryDriver::create(first);
        QVERIFY(client);
        QCOMPARE(client->getServiceType(), int(JXDeviceService::DEVICE_FS));
        auto* driver = static_cast<FactoryDriver*>(client);
        QCOMPARE(static_cast<JXDeviceService*>(first), driver->getDeviceService());
        // Handing the driver the service it already holds keeps that service alive.
        driver->setDeviceService(first);
        QCOMPARE(CountedService::alive, 1);
        // A new service replaces and deletes the old one, so the count stays at 1.
        driver->setDeviceService(new CountedService);
        QCOMPARE(CountedService::alive, 1);
        // Deleting the client deletes its service too.
        delete client;
        QCOMPARE(CountedService::alive, 0);
    }
};

JX_OFFSCREEN_TEST_MAIN(TestJXClient)

#include "tst_jxclient.moc"
