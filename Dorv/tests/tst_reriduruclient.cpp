/*
 * Tests a client that fetches a data file from a local TestHttpServer at the address in
 * JX_ASSIST_HOST, writes it through DorvPartDownload part files and stores it beside a four-byte
 * expiry in date.txt. init gives each test a fresh folder and server. Tests may set write, flush
 * or rename hooks on DorvPartDownload to fail a disk or hold a worker, and cleanup undoes them.
 * AssistRecorder, the delegate, keeps every result and the part files present when it was told.
 * Failures must leave the folder exactly as it was, with no part file left.
 */
#include <QtTest>

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cerrno>

#include <sys/stat.h>

#include "device/volume/jxdevicevolume.h"
#include "jxrealmount.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "jxtimezoneguard.h"
#include "partdownload.h"
#include "reriduruclient.h"
#include "testdownload.h"
#include "testhttpserver.h"

namespace {

// Delegate that records each end of a download and emits finished, so a QSignalSpy can wait for
// it.
class AssistRecorder : public QObject, public ReriduruClientDelegate
{
    Q_OBJECT

public:
    // The result is appended before the signal, so waitForResult can see a result that came before
    // its spy existed.
    void onReriduruFinished(bool result) override
    {
        results.append(result);
        // Part files are listed at the moment of the callback, so one left behind until after the
        // client reports counts as a failure.
        if (!folder.isEmpty())
            partsAtEnd += TestDownload::partFiles(folder).keys();
        emit finished(result);
    }
    // One entry per callback, in order: a single download must add exactly one; laterReplyStays
    // expects two.
    QList<bool> results;
    // Where the delegate looks for part files as it hears of the end: it must find none.
    QString folder;
    // Collects across all callbacks; waitForResult fails while it holds any name.
    QStringList partsAtEnd;

signals:
    void finished(bool result);
};

using JXTestFiles::FileSnapshot;
using JXTestFiles::snapshot;
using JXTestFiles::writeFile;

// Seconds since the epoch of local midnight starting the day `days` after today: run at any hour
// of day D, 14 gives 00:00 of D+14, truncated to quint32.
quint32 localMidnightAfter(int days)
{
    return quint32(QDateTime(QDate::currentDate().addDays(days), QTime(0, 0)).toSecsSinceEpoch());
}

// Request target the client builds for 14 days, the same tail that builtInAddress checks on
// ALP_URL.arg(14).
const char* const kAlpPath = "/current_14d.alp";

} // namespace

class TestReriduruClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void builtInAddress();
    void downloadsDataWithExpiry_data();
    void downloadsDataWithExpiry();
    void failuresKeepOldData_data();
    void failuresKeepOldData();
    void destroyedDuringDownload_data();
    void destroyedDuringDownload();
    void laterReplyStays();
    void shortOrFailingWritesEndWhole_data();
    void shortOrFailingWritesEndWhole();
    void expiryIsLocalMidnight_data();
    void expiryIsLocalMidnight();

private:
    // Gives true only for exactly one result and no part file seen at its end; a second callback
    // or a leftover part fails it.
    bool waitForResult(AssistRecorder& recorder);

    QScopedPointer<QTemporaryDir> m_userData;
    QScopedPointer<TestHttpServer> m_server;
    QString m_folder;
    // The 7-byte pattern repeated 5000 times makes 35000 bytes, so the reset row's half is 17500.
    const QByteArray m_data = QByteArray("ALP\0\x01\x02\xff", 7).repeated(5000);
};

void TestReriduruClient::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // This thread stands for the window's: the data is flushed and stored only off it.
    JXDeviceVolume::setWindowThread(QThread::currentThread());
}

void TestReriduruClient::cleanupTestCase()
{
    // Undoes initTestCase so later code sees no window thread.
    JXDeviceVolume::setWindowThread(nullptr);
}

void TestReriduruClient::init()
{
    // A new temporary folder per test, so no test sees another's files.
    m_userData.reset(new QTemporaryDir);
    QVERIFY(m_userData->isValid());
    // The folder name holds a space, and the folder itself is not created here.
    m_folder = m_userData->path() + "/updates/JX 100";
    m_server.reset(new TestHttpServer);
    QVERIFY(m_server->listen());
    // Host and port without scheme or slash; some rows override it.
    qputenv("JX_ASSIST_HOST", "127.0.0.1:" + QByteArray::number(m_server->port()));
}

void TestReriduruClient::cleanup()
{
    // Hooks are static, so they are cleared here or they would leak into the next test.
    DorvPartDownload::setWriteCall(nullptr);
    DorvPartDownload::setFlushCall(nullptr);
    DorvPartDownload::setRenamedCall(nullptr);
    // Held flushes are released before the pool is waited on, and the pool drains before the
    // server and folder go, so no worker still uses them.
    TestDownload::releaseAllHeldFlushes();
    QThreadPool::globalInstance()->waitForDone();
    TestDownload::forgetHeldFlushes();
    m_server.reset();
    m_userData.reset();
    qunsetenv("JX_ASSIST_HOST");
}

bool TestReriduruClient::waitForResult(AssistRecorder& recorder)
{
    // A result already recorded ends the wait at once; a spy made afterwards would never see its
    // signal.
    if (recorder.results.isEmpty()) {
        QSignalSpy spy(&recorder, &AssistRecorder::finished);
        if (!spy.wait(10000))
            return false;
    }
    return recorder.results.size() == 1 && recorder.partsAtEnd.isEmpty();
}

// Checks the built-in address template without any network: one scheme, %1 taking the day count,
// no doubled slash before the file name.
void TestReriduruClient::builtInAddress()
{
    QVERIFY(ReriduruClient::ALP_URL.startsWith("http://"));
    QVERIFY(!ReriduruClient::ALP_URL.contains("http://http"));
    QVERIFY(ReriduruClient::ALP_URL.arg(14).endsWith("/current_14d.alp"));
    QVERIFY(!ReriduruClient::ALP_URL.arg(14).contains("//current"));
}

void TestReriduruClient::downloadsDataWithExpiry_data()
{
    QTest::addColumn<bool>("oldData");
    QTest::addColumn<QString>("hostPrefix");

    QTest::newRow("first download") << false << "";
    // Old data readable by its owner alone, beside the part files of a crashed run: the mode stays, they go.
    QTest::newRow("replaces old data, host with scheme") << true << "http://";
}

void TestReriduruClient::downloadsDataWithExpiry()
{
    QFETCH(bool, oldData);
    QFETCH(QString, hostPrefix);

    // Both the Owner and User flags, since QFile::permissions reports both for a file the current
    // user owns.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    const QString outside = m_userData->path() + "/outside";
    if (oldData) {
        writeFile(m_folder + "/AssitOff.alp", "old data");
        // Its date a link planted to a file outside: the link goes, what it points to stays.
        writeFile(m_userData->path() + "/outside date", QByteArray("\x00\x00\x00\x01", 4));
        QVERIFY(QFile::link(m_userData->path() + "/outside date", m_folder + "/date.txt"));
        writeFile(m_folder + "/version.txt", "2.8.0.1");
        QVERIFY(QFile::setPermissions(m_folder + "/AssitOff.alp", ownerOnly));
        writeFile(m_folder + "/AssitOff.alp.crashed.part", QByteArray(100000, 'x'));
        writeFile(outside, "not the folder's");
        QVERIFY(QFile::link(outside, m_folder + "/AssitOff.alp.planted.part"));
        // A fifo at a part file's name goes unread; a folder is no part file and stays.
        QCOMPARE(::mkfifo(QFile::encodeName(m_folder + "/AssitOff.alp.fifo.part").constData(), 0600), 0);
        writeFile(m_folder + "/AssitOff.alp.folder.part/keep", "kept");
    }
    // A scheme and a trailing slash are added here, yet the single request checked below must
    // still target exactly "/current_14d.alp".
    qputenv("JX_ASSIST_HOST", hostPrefix.toUtf8() + "127.0.0.1:" + QByteArray::number(m_server->port()) + "/");
    m_server->setReply(kAlpPath, 200, m_data);

    AssistRecorder recorder;
    recorder.folder = m_folder;
    ReriduruClient client(&recorder);
    QVERIFY(!client.isDownloading());
    // Expiry is taken before and after the download, because midnight may pass while it runs.
    const quint32 expiryBefore = localMidnightAfter(14);
    // In the first row the folder does not exist yet: the client creates it.
    client.download(m_folder, "AssitOff.alp", 14);
    // isDownloading turns true at once, before any event is processed.
    QVERIFY(client.isDownloading());
    QVERIFY(waitForResult(recorder));
    const quint32 expiryAfter = localMidnightAfter(14);
    QCOMPARE(recorder.results.first(), true);
    QVERIFY(!client.isDownloading());
    QCOMPARE(m_server->requestTargets(), QList<QByteArray>{kAlpPath});

    // Before the snapshot, which would wait on a fifo's writer.
    QVERIFY(!QFileInfo(m_folder + "/AssitOff.alp.fifo.part").exists());
    // The crashed and planted part files are gone, while version.txt, the part-named folder and
    // its file stay.
    const FileSnapshot files = snapshot(m_folder);
    QCOMPARE(files.keys(), oldData ? QStringList({"AssitOff.alp", "AssitOff.alp.folder.part",
                                                  "AssitOff.alp.folder.part/keep", "date.txt", "version.txt"})
                                   : QStringList({"AssitOff.alp", "date.txt"}));
    QCOMPARE(files.value("AssitOff.alp"), m_data);
    if (oldData) {
        // The new data takes the old file's owner-only mode.
        QCOMPARE(QFile::permissions(m_folder + "/AssitOff.alp"), ownerOnly);
        const FileSnapshot outsideFiles = snapshot(m_userData->path());
        QCOMPARE(outsideFiles.value("outside"), QByteArray("not the folder's"));
        QCOMPARE(outsideFiles.value("outside date"), QByteArray("\x00\x00\x00\x01", 4));
        // date.txt is now a regular file, and the file the link pointed at kept its four bytes.
        QVERIFY(!QFileInfo(m_folder + "/date.txt").isSymLink());
    }

    const QByteArray date = files.value("date.txt");
    QCOMPARE(date.size(), 4);
    // Big-endian: the bytes 12 34 56 78 read as 0x12345678.
    const quint32 expiry = (quint32(quint8(date[0])) << 24) | (quint32(quint8(date[1])) << 16) |
                           (quint32(quint8(date[2])) << 8) | quint32(quint8(date[3]));
    // The stored expiry must equal one of the two midnights bracketing the run.
    QVERIFY2(expiry == expiryBefore || expiry == expiryAfter, qPrintable(QString::number(expiry)));
    QCOMPARE(QDateTime::fromSecsSinceEpoch(expiry).time(), QTime(0, 0));
    // readExpiry reads the same value back from the file.
    QCOMPARE(ReriduruClient::readExpiry(m_folder + "/date.txt"), expiry);
}

void TestReriduruClient::failuresKeepOldData_data()
{
    QTest::addColumn<QString>("scenario");

    QTest::newRow("server down") << "server down";
    QTest::newRow("404") << "404";
    QTest::newRow("500") << "500";
    QTest::newRow("redirect") << "redirect";
    QTest::newRow("empty body") << "empty";
    QTest::newRow("truncated") << "truncated";
    QTest::newRow("stalls") << "stalls";
    QTest::newRow("connection closed") << "closed";
    QTest::newRow("data file not writable") << "not writable";
    QTest::newRow("date.txt not writable") << "date not writable";
    QTest::newRow("cut mid-stream, connection reset") << "reset";
    QTest::newRow("larger than announced") << "overflow";
    QTest::newRow("disk fills while the data arrives") << "disk full";
    QTest::newRow("disk full at a write") << "write fails";
    QTest::newRow("disk full at the flush") << "flush fails";
}

// Each row makes the download fail in another way: the result is false, and the folder must equal
// its earlier snapshot byte for byte.
void TestReriduruClient::failuresKeepOldData()
{
    QFETCH(QString, scenario);

    // Declared at function scope, so the mount stays for the whole download.
    JXRealMount smallDisk;
    if (scenario == "disk full") {
        if (!JXRealMount::isPossible())
            QSKIP("a small tmpfs needs root");
        // Room for the old data and less than the new data beside it.
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(smallDisk.mountTmpfs(m_folder, "16k"));
    }
    writeFile(m_folder + "/AssitOff.alp", "old data");
    // An old date that must survive every failure unchanged.
    writeFile(m_folder + "/date.txt", QByteArray("\x12\x34\x56\x78", 4));
    QString fileName = "AssitOff.alp";
    // A good reply served elsewhere, so a redirect that was followed would be noticed below.
    m_server->setReply("/elsewhere", 200, m_data);

    if (scenario == "server down") {
        // Listening on port 0 and closing again gives a port with nothing listening, so the
        // connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        qputenv("JX_ASSIST_HOST", "127.0.0.1:" + QByteArray::number(closedPort));
    } else if (scenario == "404") {
        m_server->setReply(kAlpPath, 404, m_data);
    } else if (scenario == "500") {
        m_server->setReply(kAlpPath, 500, m_data);
    } else if (scenario == "redirect") {
        m_server->setRedirect(kAlpPath, m_server->url("/elsewhere").toUtf8());
    } else if (scenario == "empty") {
        m_server->setReply(kAlpPath, 200, QByteArray());
    } else if (scenario == "truncated") {
        // The response announces the full 35000 bytes but sends only 100.
        m_server->setTruncated(kAlpPath, m_data.left(100), m_data.size());
    } else if (scenario == "stalls") {
        m_server->setStall(kAlpPath);
    } else if (scenario == "closed") {
        m_server->setCloseImmediately(kAlpPath);
    } else if (scenario == "not writable") {
        m_server->setReply(kAlpPath, 200, m_data);
        // A folder stands where the file would go, so it cannot be put in place.
        fileName = "Data";
        QVERIFY(QDir().mkpath(m_folder + "/Data/keep"));
    } else if (scenario == "date not writable") {
        m_server->setReply(kAlpPath, 200, m_data);
        QVERIFY(QFile::remove(m_folder + "/date.txt"));
        // date.txt made a folder: the data arrives but its date cannot be written.
        QVERIFY(QDir().mkpath(m_folder + "/date.txt/keep"));
    } else if (scenario == "reset") {
        // The body stops half way and the connection breaks off.
        TestDownload::serveHalfThenHold(*m_server, kAlpPath, m_data);
    } else if (scenario == "overflow") {
        TestDownload::serveOverflow(*m_server, kAlpPath, m_data);
    } else if (scenario == "disk full") {
        m_server->setReply(kAlpPath, 200, m_data);
    } else if (scenario == "write fails") {
        m_server->setReply(kAlpPath, 200, m_data);
        DorvPartDownload::setWriteCall(&TestDownload::fullDiskWrite);
        // ignoreMessage also fails the test if the critical message naming a part file and ENOSPC
        // is never logged.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("can not write .*AssitOff\\.alp\\..*\\.part.*" +
                                                               QRegularExpression::escape(qt_error_string(ENOSPC))));
    } else if (scenario == "flush fails") {
        m_server->setReply(kAlpPath, 200, m_data);
        DorvPartDownload::setFlushCall(&TestDownload::fullDiskFlush);
    }
    // Taken after setup, so the comparison covers the old data, the date and any planted folder.
    const FileSnapshot before = snapshot(m_folder);

    AssistRecorder recorder;
    recorder.folder = m_folder;
    ReriduruClient client(&recorder);
    // The reset row holds its connection until the test ends it: no time-out comes before.
    client.setTransferTimeout(scenario == "reset" ? ReriduruClient::DefaultTransferTimeout : 300);
    client.download(m_folder, fileName, 14);
    if (scenario == "reset") {
        // Waits until 17500 bytes are on the disk, then destroys the server to break the
        // connection.
        QTRY_COMPARE(TestDownload::partFiles(m_folder).values(), QList<int>{m_data.size() / 2});
        m_server.reset();
    }
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), false);
    QVERIFY(!client.isDownloading());
    // No part file either.
    QCOMPARE(snapshot(m_folder), before);
    // Only the reset row has no server left to ask.
    if (m_server) {
        // Redirects are not followed.
        QCOMPARE(m_server->requestCount("/elsewhere"), 0);
        // The client stopped reading: no more than what was on its way when it did.
        QVERIFY(TestDownload::clientStoppedReading(*m_server));
    }
}

void TestReriduruClient::destroyedDuringDownload_data()
{
    QTest::addColumn<bool>("duringStore");

    QTest::addColumn<bool>("renamed");

    QTest::newRow("while the data arrives") << false << false;
    QTest::newRow("while the data is flushed and stored") << true << false;
    // Past its rename a store goes on: the new data never stands without its date.
    QTest::newRow("between the data's rename and its date") << true << true;
}

// The client is destroyed in mid-work; it must never call back, and the folder must stay untouched
// unless the rename already happened.
void TestReriduruClient::destroyedDuringDownload()
{
    QFETCH(bool, duringStore);
    QFETCH(bool, renamed);

    writeFile(m_folder + "/AssitOff.alp", "old data");
    writeFile(m_folder + "/date.txt", QByteArray("\x12\x34\x56\x78", 4));
    const FileSnapshot before = snapshot(m_folder);
    // 10000 bytes arrive before the stall, or the whole 35000 when the store is held.
    const int arrived = duringStore ? m_data.size() : 10000;
    if (renamed) {
        m_server->setReply(kAlpPath, 200, m_data);
        DorvPartDownload::setRenamedCall(&TestDownload::heldFlush);
    } else if (duringStore) {
        m_server->setReply(kAlpPath, 200, m_data);
        DorvPartDownload::setFlushCall(&TestDownload::heldFlush);
    } else {
        // The first 10000 bytes are sent under an announced length of 35000, and then nothing
        // more.
        m_server->setStallAfterBody(kAlpPath, m_data.left(arrived), m_data.size());
    }

    AssistRecorder recorder;
    {
        // The inner scope destroys the client while its download or store is still in flight.
        ReriduruClient client(&recorder);
        client.download(m_folder, "AssitOff.alp", 14);
        // The bytes that came are on the disk already, and the window's thread goes on meanwhile.
        if (!renamed)
            QTRY_COMPARE(TestDownload::partFiles(m_folder).values(), QList<int>{arrived});
        if (duringStore)
            QTRY_VERIFY(TestDownload::heldFlushEntered());
    }
    // Released only after the client is gone, so the worker runs on with no client to report to.
    TestDownload::releaseHeldFlush();
    QThreadPool::globalInstance()->waitForDone();
    // The worker's result, had it one, would come now: the client is gone, nothing may call back.
    QCoreApplication::processEvents();
    QVERIFY(recorder.results.isEmpty());
    // Before the rename, destroying the client drops the store: the old data and date remain.
    if (!renamed) {
        QCOMPARE(snapshot(m_folder), before);
        return;
    }
    // Past the rename the store completes: the new data stands with a fresh date and no part file.
    const FileSnapshot files = snapshot(m_folder);
    QCOMPARE(files.keys(), QStringList({"AssitOff.alp", "date.txt"}));
    QCOMPARE(files.value("AssitOff.alp"), m_data);
    QVERIFY(ReriduruClient::readExpiry(m_folder + "/date.txt") >= localMidnightAfter(14));
}

// Two downloads at once (a device connected while one runs): the data of the reply that finished last stays, as it
// did when each reply was stored as it finished, however the workers' flushes overtake each other.
void TestReriduruClient::laterReplyStays()
{
    // A 20000-byte reply for the first download, the full 35000 for the second.
    const QByteArray older = m_data.left(20000);
    m_server->setReply(kAlpPath, 200, older);
    // The first download's flush is held, so the second, started meanwhile, ends first.
    DorvPartDownload::setFlushCall(&TestDownload::heldFirstFlush);

    AssistRecorder recorder;
    ReriduruClient client(&recorder);
    client.download(m_folder, "AssitOff.alp", 14);
    QTRY_VERIFY(TestDownload::heldFlushEntered());
    m_server->setReply(kAlpPath, 200, m_data);
    client.download(m_folder, "AssitOff.alp", 14);
    QVERIFY(waitForResult(recorder));
    // Only the second download has reported so far, with true.
    QCOMPARE(recorder.results, QList<bool>{true});
    QCOMPARE(snapshot(m_folder).value("AssitOff.alp"), m_data);

    // Releasing lets the older download end, also reporting true, yet the newer data stays in the
    // file.
    TestDownload::releaseHeldFlush();
    QSignalSpy spy(&recorder, &AssistRecorder::finished);
    QVERIFY(spy.wait(10000));
    QCOMPARE(recorder.results, QList<bool>({true, true}));
    const FileSnapshot files = snapshot(m_folder);
    QCOMPARE(files.keys(), QStringList({"AssitOff.alp", "date.txt"}));
    QCOMPARE(files.value("AssitOff.alp"), m_data);
    // A nonzero expiry shows that date.txt was written.
    QVERIFY(ReriduruClient::readExpiry(m_folder + "/date.txt") != 0);
}

void TestReriduruClient::shortOrFailingWritesEndWhole_data()
{
    // Rows give the disk behaviour, whether the body is large, and the failure expected, empty for
    // none.
    TestDownload::addDiskRows();
}

// Whatever a disk answers the data file's writes, the download ends once: stored whole when short writes took it all
// in the end, or else one failure told and the old data as they were.
void TestReriduruClient::shortOrFailingWritesEndWhole()
{
    QFETCH(TestDownload::Disk, disk);
    QFETCH(bool, large);
    QFETCH(QString, error);

    writeFile(m_folder + "/AssitOff.alp", "old data");
    writeFile(m_folder + "/date.txt", QByteArray("\x12\x34\x56\x78", 4));
    const FileSnapshot before = snapshot(m_folder);
    const QByteArray data = large ? JXTestPackage::seededBytes(TestDownload::kLargeBody, 7) : m_data;
    // The bytes the server sends for this disk behaviour; playDisk then drives the writes with
    // them.
    const QByteArray sent = TestDownload::serveForDisk(*m_server, kAlpPath, data, disk);
    TestDownload::setDisk(disk);
    DorvPartDownload::setWriteCall(&TestDownload::diskWrite);
    DorvPartDownload::setFlushCall(&TestDownload::diskFlush);
    // Collects the part-write failures that get logged, for the checks below.
    const TestDownload::PartWriteFailures logged;

    AssistRecorder recorder;
    recorder.folder = m_folder;
    ReriduruClient client(&recorder);
    client.download(m_folder, "AssitOff.alp", 14);
    TestDownload::playDisk(disk, client, sent);
    // A check failing inside a helper returns only from that helper, so the test stops here.
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForResult(recorder));
    QVERIFY(!client.isDownloading());
    if (error.isEmpty()) {
        // Nothing was flushed or put in place before the last byte was on the disk.
        QCOMPARE(TestDownload::diskBytesAtFlush(), qint64(data.size()));
        QCOMPARE(recorder.results.first(), true);
        const FileSnapshot files = snapshot(m_folder);
        QCOMPARE(files.keys(), QStringList({"AssitOff.alp", "date.txt"}));
        QCOMPARE(files.value("AssitOff.alp"), data);
        QVERIFY(ReriduruClient::readExpiry(m_folder + "/date.txt") >= localMidnightAfter(14));
        QCOMPARE(logged.messages(), QStringList());
        return;
    }
    QCOMPARE(recorder.results.first(), false);
    TestDownload::expectOneFailureTold(logged, error);
    if (QTest::currentTestFailed())
        return;
    // After a failure the old data and date are as they were, with no part file.
    QCOMPARE(snapshot(m_folder), before);
}

void TestReriduruClient::expiryIsLocalMidnight_data()
{
    // A local wall-clock time or a UTC instant, the expected expiry as UTC, and the zone to run
    // under.
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QDateTime>("expectedUtc");
    QTest::addColumn<QByteArray>("zone");

    // Berlin: CET (UTC+1) until 2024-03-31, CEST (UTC+2) after.
    const QByteArray berlin("Europe/Berlin");
    // Berlin 2024-02-17 plus 14 days is 2024-03-02 00:00 CET, which is 23:00 UTC the day before.
    const QDateTime midnightCet(QDate(2024, 3, 1), QTime(23, 0), Qt::UTC);
    const QDateTime midnightCest(QDate(2024, 4, 2), QTime(22, 0), Qt::UTC);
    QTest::newRow("00:01") << QDateTime(QDate(2024, 2, 17), QTime(0, 1)) << midnightCet << berlin;
    QTest::newRow("23:59") << QDateTime(QDate(2024, 2, 17), QTime(23, 59)) << midnightCet << berlin;
    // 2024-03-20 plus 14 is 2024-04-03 00:00 CEST, which is 22:00 UTC on 2024-04-02.
    QTest::newRow("across the clock change") << QDateTime(QDate(2024, 3, 20), QTime(12, 0)) << midnightCest << berlin;
    // 23:30 UTC is 00:30 CET on 2024-03-20, so the local date counts, not the UTC one.
    QTest::newRow("given in UTC") << QDateTime(QDate(2024, 3, 19), QTime(23, 30), Qt::UTC) << midnightCest << berlin;
    // Santiago skipped midnight on 11 September 2022 (23:59:59 to 01:00, UTC-4 to UTC-3): that day starts at 01:00.
    QTest::newRow("a day whose midnight is skipped")
        << QDateTime(QDate(2022, 8, 28), QTime(12, 0)) << QDateTime(QDate(2022, 9, 11), QTime(4, 0), Qt::UTC)
        << QByteArray("America/Santiago");
    // 04:30 UTC is 01:30 local at UTC-3 on 2022-09-11; 14 days on, midnight of 2022-09-25 is 03:00
    // UTC.
    QTest::newRow("Santiago, in the day after the skipped midnight")
        << QDateTime(QDate(2022, 9, 11), QTime(4, 30), Qt::UTC) << QDateTime(QDate(2022, 9, 25), QTime(3, 0), Qt::UTC)
        << QByteArray("America/Santiago");
    // Beirut skipped midnight on 26 March 2023 (23:59:59 EET to 01:00 EEST).
    QTest::newRow("Beirut, a day whose midnight is skipped")
        << QDateTime(QDate(2023, 3, 12), QTime(12, 0)) << QDateTime(QDate(2023, 3, 25), QTime(22, 0), Qt::UTC)
        << QByteArray("Asia/Beirut");
    // With no offset the expiry is plain UTC midnight, 14 days later.
    QTest::newRow("UTC") << QDateTime(QDate(2024, 3, 17), QTime(1, 30), Qt::UTC)
                         << QDateTime(QDate(2024, 3, 31), QTime(0, 0), Qt::UTC) << QByteArray("UTC");
    // UTC instants whose wall-clock reading lies in the hour the clock skips.
    QTest::newRow("Berlin, now at 02:30 UTC on the spring-forward day")
        << QDateTime(QDate(2024, 3, 31), QTime(2, 30), Qt::UTC) << QDateTime(QDate(2024, 4, 13), QTime(22, 0), Qt::UTC)
        << berlin;
    QTest::newRow("New York, across its clock change")
        << QDateTime(QDate(2024, 3, 1), QTime(12, 0)) << QDateTime(QDate(2024, 3, 15), QTime(4, 0), Qt::UTC)
        << QByteArray("America/New_York");
    // 02:15 UTC is 21:15 EST on 2024-03-09, so the count starts from the 9th: 2024-03-23 00:00
    // EDT, which is 04:00 UTC.
    QTest::newRow("New York, now at 02:15 UTC on the spring-forward day")
        << QDateTime(QDate(2024, 3, 10), QTime(2, 15), Qt::UTC) << QDateTime(QDate(2024, 3, 23), QTime(4, 0), Qt::UTC)
        << QByteArray("America/New_York");
}

void TestReriduruClient::expiryIsLocalMidnight()
{
    QFETCH(QDateTime, now);
    QFETCH(QDateTime, expectedUtc);
    QFETCH(QByteArray, zone);

    // Rows for a zone the system lacks are skipped rather than failed.
    if (!JXTimeZoneGuard::isAvailable(zone))
        QSKIP("no time zone data");
    // The guard keeps the zone in force for the rest of this function.
    JXTimeZoneGuard zoneGuard(zone);
    // The data function built local times under the machine's zone, so they are rebuilt from date
    // and time to mean this zone's wall clock.
    if (now.timeSpec() == Qt::LocalTime)
        now = QDateTime(now.date(), now.time(), Qt::LocalTime); // read again under the zone
    // expiryAfter gives the start of the local day 14 days after now, as seconds since the epoch.
    QCOMPARE(ReriduruClient::expiryAfter(14, now), quint32(expectedUtc.toSecsSinceEpoch()));
}

// A QCoreApplication is enough: the tests need an event loop but no GUI.
QTEST_GUILESS_MAIN(TestReriduruClient)
#include "tst_reriduruclient.moc"
