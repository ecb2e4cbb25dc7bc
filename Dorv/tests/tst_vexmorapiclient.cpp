#include <QtTest>

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>

#include <cerrno>

#include "device/volume/jxdevicevolume.h"
#include "json.h"
#include "jxrealmount.h"
#include "jxtestfiles.h"
#include "jxtestpackage.h"
#include "partdownload.h"
#include "testdownload.h"
#include "testhttpserver.h"
#include "vexmorapiclient.h"

namespace {

using JXTestFiles::FileSnapshot;
using JXTestFiles::snapshot;
using JXTestFiles::writeFile;

QByteArray md5Hex(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex();
}

QVariantMap totalEntry(const QString& version, const QString& url, const QString& note, const QByteArray& md5hash)
{
    return QVariantMap{{"name", "Total"}, {"version", version}, {"url", url}, {"note", note}, {"md5hash", md5hash}};
}

QByteArray replyOf(const QVariantList& entries)
{
    return QtJson::Json::serialize(entries);
}

// A package that the client takes into its cache: a zip with a "release.ini" and an image of 70 000 bytes.
QByteArray samplePackage(const QByteArray& seed)
{
    return JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=" + seed + "\n",
                                       {{"os.bin", JXTestPackage::seededBytes(70000, quint32(seed.size()))}});
}

const char* const kQueryPath = "/versions/index";
const char* const kBetaQueryPath = "/beta/versions/index";
const char* const kPackagePath = "/pkg/Total.zip";

using TestDownload::partFiles;

class UpdateRecorder : public QObject, public VexmorApiClientDelegate
{
    Q_OBJECT

public:
    void onUpdateFinished(bool result) override
    {
        results.append(result);
        if (!folder.isEmpty())
            partsAtEnd += partFiles(folder).keys();
        emit finished(result);
    }
    QList<bool> results;
    // Where the delegate looks for part files as it hears of the end: it must find none.
    QString folder;
    QStringList partsAtEnd;

signals:
    void finished(bool result);
};

} // namespace

class TestVexmorApiClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void downloadsNewerPackage_data();
    void downloadsNewerPackage();
    void sameVersionNotDownloadedAgain();
    void failuresKeepCache_data();
    void failuresKeepCache();
    void laterQueryReplacesEarlier();
    void destroyedWhileWaiting();
    void destroyedDuringDownload_data();
    void destroyedDuringDownload();
    void leftoverPartsRemoved_data();
    void leftoverPartsRemoved();
    void discardedWhileReplaced_data();
    void discardedWhileReplaced();
    void windowRunsWhileAWriteIsHeld_data();
    void windowRunsWhileAWriteIsHeld();
    void shortOrFailingWritesEndWhole_data();
    void shortOrFailingWritesEndWhole();

private:
    void pointAtServer();
    void writeOldCache();
    QByteArray serveNewPackage();
    bool waitForResult(UpdateRecorder& recorder);

    QScopedPointer<QTemporaryDir> m_userData;
    QScopedPointer<TestHttpServer> m_server;
    QString m_folder;
    const QByteArray m_oldPackage = samplePackage("old");
    const QByteArray m_newPackage = samplePackage("new package");
    const QString m_note = QString::fromUtf8("Schneller – Größe ✓\nzweite Zeile");
};

void TestVexmorApiClient::initTestCase()
{
    // Only 127.0.0.1 is ever asked; no proxy setting may get in the way.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // This thread stands for the window's: the package is flushed, checked and stored only off it.
    JXDeviceVolume::setWindowThread(QThread::currentThread());
}

void TestVexmorApiClient::cleanupTestCase()
{
    JXDeviceVolume::setWindowThread(nullptr);
}

void TestVexmorApiClient::init()
{
    m_userData.reset(new QTemporaryDir);
    QVERIFY(m_userData->isValid());
    m_folder = m_userData->path() + "/updates/JX 100";
    m_server.reset(new TestHttpServer);
    QVERIFY(m_server->listen());
    pointAtServer();
}

void TestVexmorApiClient::cleanup()
{
    DorvPartDownload::setWriteCall(nullptr);
    DorvPartDownload::setFlushCall(nullptr);
    DorvPartDownload::setRenamedCall(nullptr);
    DorvPartDownload::setReplacingCall(nullptr);
    DorvPartDownload::setLockCall(nullptr);
    TestDownload::releaseAllHeldFlushes();
    QThreadPool::globalInstance()->waitForDone();
    TestDownload::forgetHeldFlushes();
    m_server.reset();
    m_userData.reset();
    qunsetenv("JX_RELEASE_UPDATE_URL");
    qunsetenv("JX_BETA_UPDATE_URL");
}

void TestVexmorApiClient::pointAtServer()
{
    qputenv("JX_RELEASE_UPDATE_URL", m_server->url(kQueryPath).toUtf8());
    qputenv("JX_BETA_UPDATE_URL", m_server->url(kBetaQueryPath).toUtf8());
}

void TestVexmorApiClient::writeOldCache()
{
    writeFile(m_folder + "/Total.zip", m_oldPackage);
    writeFile(m_folder + "/version.txt", "2.8.0.1");
    writeFile(m_folder + "/note.txt", "old note");
    writeFile(m_folder + "/filename.txt", "Total.zip");
    writeFile(m_folder + "/AssitOff.alp", "assistance data");
}

// The server offers the new package, with its note and md5, and serves it; the query's reply is returned.
QByteArray TestVexmorApiClient::serveNewPackage()
{
    const QByteArray reply =
        replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), m_note, md5Hex(m_newPackage))});
    m_server->setReply(kQueryPath, 200, reply);
    m_server->setReply(kPackagePath, 200, m_newPackage);
    return reply;
}

bool TestVexmorApiClient::waitForResult(UpdateRecorder& recorder)
{
    if (recorder.results.isEmpty()) {
        QSignalSpy spy(&recorder, &UpdateRecorder::finished);
        if (!spy.wait(10000))
            return false;
    }
    return recorder.results.size() == 1 && recorder.partsAtEnd.isEmpty();
}

void TestVexmorApiClient::downloadsNewerPackage_data()
{
    QTest::addColumn<bool>("oldCache");
    QTest::addColumn<bool>("beta");
    QTest::addColumn<QByteArray>("md5hash");

    QTest::newRow("no cache folder yet, release server") << false << false << md5Hex(m_newPackage);
    QTest::newRow("replaces an older package, beta server") << true << true << md5Hex(m_newPackage).toUpper();
    QTest::newRow("no hash in the reply") << true << false << QByteArray();
}

void TestVexmorApiClient::downloadsNewerPackage()
{
    QFETCH(bool, oldCache);
    QFETCH(bool, beta);
    QFETCH(QByteArray, md5hash);

    // A package readable by its owner alone stays so when a newer one replaces it.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    // A release note that is a link planted to a file outside: the link goes, what it points to stays.
    const QString outside = m_userData->path() + "/outside";
    if (oldCache) {
        writeOldCache();
        QVERIFY(QFile::setPermissions(m_folder + "/Total.zip", ownerOnly));
        writeFile(outside, "not the cache's");
        QVERIFY(QFile::remove(m_folder + "/note.txt"));
        QVERIFY(QFile::link(outside, m_folder + "/note.txt"));
    }
    const QString queryPath = beta ? kBetaQueryPath : kQueryPath;
    // Only the first entry named "Total" counts.
    const QByteArray reply = replyOf({QVariantMap{{"name", "Boot"}, {"version", "9.9"}, {"url", "/boot"}},
                                      totalEntry("2.9.0.1", m_server->url(kPackagePath), m_note, md5hash),
                                      totalEntry("3.0.0.0", m_server->url("/pkg/other.zip"), "later", "")});
    m_server->setReply(queryPath.toUtf8(), 200, reply, {{"Content-Type", "application/json"}});
    m_server->setReply(kPackagePath, 200, m_newPackage);

    UpdateRecorder recorder;
    recorder.folder = m_folder;
    VexmorApiClient client(&recorder);
    client.queryUpdate("JX 100&x/y", m_folder, beta);
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), true);

    const QList<QByteArray> expectedRequests{queryPath.toUtf8() + "?model=JX%20100%26x%2Fy&ver=2.8.0.19", kPackagePath};
    QCOMPARE(m_server->requestTargets(), expectedRequests);

    FileSnapshot expected{{"Total.zip", m_newPackage},
                          {"version.txt", "2.9.0.1"},
                          {"note.txt", m_note.toUtf8()},
                          {"filename.txt", "Total.zip"}};
    if (oldCache)
        expected.insert("AssitOff.alp", "assistance data");
    QCOMPARE(snapshot(m_folder), expected);
    if (oldCache) {
        QCOMPARE(QFile::permissions(m_folder + "/Total.zip"), ownerOnly);
        QCOMPARE(snapshot(m_userData->path()).value("outside"), QByteArray("not the cache's"));
        QVERIFY(!QFileInfo(m_folder + "/note.txt").isSymLink());
    }

    QString note;
    QVERIFY(VexmorApiClient::readCachedText(m_folder + "/note.txt", note));
    QCOMPARE(note, m_note);
}

void TestVexmorApiClient::sameVersionNotDownloadedAgain()
{
    writeOldCache();
    // Text after a zero byte in "version.txt" is not part of the version.
    writeFile(m_folder + "/version.txt", QByteArray("2.9.0.1\0stale", 13));
    const FileSnapshot before = snapshot(m_folder);

    m_server->setReply(kQueryPath, 200,
                       replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), "n", md5Hex("different"))}));
    m_server->setReply(kPackagePath, 200, m_newPackage);

    UpdateRecorder recorder;
    VexmorApiClient client(&recorder);
    client.queryUpdate("JX 100", m_folder, false);
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), true);
    QCOMPARE(m_server->requestCount(kPackagePath), 0);
    QCOMPARE(snapshot(m_folder), before);
}

void TestVexmorApiClient::failuresKeepCache_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("expectedResult");

    // A failed query ends with true (nothing new), a failed download with false.
    QTest::newRow("server down") << "server down" << true;
    QTest::newRow("query 404") << "query 404" << true;
    QTest::newRow("query 500") << "query 500" << true;
    QTest::newRow("query redirect") << "query redirect" << true;
    QTest::newRow("query stalls") << "query stalls" << true;
    QTest::newRow("query connection closed") << "query closed" << true;
    QTest::newRow("malformed json") << "malformed json" << true;
    QTest::newRow("object instead of array") << "object reply" << true;
    QTest::newRow("no Total entry") << "no total" << true;
    QTest::newRow("Total without version") << "no version" << true;
    QTest::newRow("Total without url") << "no url" << true;
    QTest::newRow("package 404") << "package 404" << false;
    QTest::newRow("package 500") << "package 500" << false;
    QTest::newRow("package redirect") << "package redirect" << false;
    QTest::newRow("package empty body") << "package empty" << false;
    QTest::newRow("package truncated") << "package truncated" << false;
    QTest::newRow("package cut mid-stream, connection reset") << "package reset" << false;
    QTest::newRow("package larger than announced") << "package overflow" << false;
    QTest::newRow("disk fills while the package arrives") << "disk full" << false;
    QTest::newRow("disk full at a write of the package") << "write fails" << false;
    QTest::newRow("disk full at the package's flush") << "flush fails" << false;
    QTest::newRow("package wrong md5") << "package wrong md5" << false;
    // Taken as sent: inflated by the network layer, it would sit whole in memory, its length bounded by nothing.
    QTest::newRow("package compressed though not asked") << "package compressed" << false;
    QTest::newRow("error page with status 200, no md5") << "package error page" << false;
    QTest::newRow("package stalls") << "package stalls" << false;
    QTest::newRow("package connection closed") << "package closed" << false;
    QTest::newRow("package not writable") << "package not writable" << false;
    QTest::newRow("note not writable") << "note not writable" << false;
}

void TestVexmorApiClient::failuresKeepCache()
{
    QFETCH(QString, scenario);
    QFETCH(bool, expectedResult);

    JXRealMount smallDisk;
    if (scenario == "disk full") {
        if (!JXRealMount::isPossible())
            QSKIP("a small tmpfs needs root");
        // Room for the old cache and less than half of the new package beside it.
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(smallDisk.mountTmpfs(m_folder, "120k"));
    }
    writeOldCache();
    if (scenario == "package not writable") {
        // A folder where the package belongs: the write fails on the real disk.
        QFile::remove(m_folder + "/Total.zip");
        QVERIFY(QDir().mkpath(m_folder + "/Total.zip/keep"));
    } else if (scenario == "note not writable") {
        // Fails after the package is written: it must not have replaced the old one.
        QFile::remove(m_folder + "/note.txt");
        QVERIFY(QDir().mkpath(m_folder + "/note.txt/keep"));
    }
    const FileSnapshot before = snapshot(m_folder);

    const QByteArray goodReply = serveNewPackage();
    m_server->setReply("/elsewhere", 200, scenario.startsWith("query") ? goodReply : m_newPackage);

    if (scenario == "server down") {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 closedPort = probe.serverPort();
        probe.close();
        qputenv("JX_RELEASE_UPDATE_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(closedPort) + kQueryPath);
    } else if (scenario == "query 404") {
        m_server->setReply(kQueryPath, 404, goodReply);
    } else if (scenario == "query 500") {
        m_server->setReply(kQueryPath, 500, goodReply);
    } else if (scenario == "query redirect") {
        m_server->setRedirect(kQueryPath, m_server->url("/elsewhere").toUtf8());
    } else if (scenario == "query stalls") {
        m_server->setStall(kQueryPath);
    } else if (scenario == "query closed") {
        m_server->setCloseImmediately(kQueryPath);
    } else if (scenario == "malformed json") {
        m_server->setReply(kQueryPath, 200, "[{\"name\":\"Total\",\"version\":\"2.9.0.1\",\"url\":");
    } else if (scenario == "object reply") {
        m_server->setReply(kQueryPath, 200,
                           QtJson::Json::serialize(totalEntry("2.9.0.1", m_server->url(kPackagePath), "", "")));
    } else if (scenario == "no total") {
        m_server->setReply(kQueryPath, 200, "[{\"name\":\"Boot\",\"version\":\"2.9\",\"url\":\"/pkg/Total.zip\"}]");
    } else if (scenario == "no version") {
        QVariantMap entry = totalEntry("", m_server->url(kPackagePath), "", "");
        entry.remove("version");
        m_server->setReply(kQueryPath, 200, replyOf({entry}));
    } else if (scenario == "no url") {
        QVariantMap entry = totalEntry("2.9.0.1", "", "", "");
        entry.remove("url");
        m_server->setReply(kQueryPath, 200, replyOf({entry}));
    } else if (scenario == "package 404") {
        m_server->setReply(kPackagePath, 404, m_newPackage);
    } else if (scenario == "package 500") {
        m_server->setReply(kPackagePath, 500, m_newPackage);
    } else if (scenario == "package redirect") {
        m_server->setRedirect(kPackagePath, m_server->url("/elsewhere").toUtf8(), 301);
    } else if (scenario == "package empty") {
        m_server->setReply(kQueryPath, 200, replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), "", "")}));
        m_server->setReply(kPackagePath, 200, QByteArray());
    } else if (scenario == "package truncated") {
        m_server->setTruncated(kPackagePath, m_newPackage.left(1000), m_newPackage.size());
    } else if (scenario == "package reset") {
        // The body stops half way and the connection breaks off.
        TestDownload::serveHalfThenHold(*m_server, kPackagePath, m_newPackage);
    } else if (scenario == "package overflow") {
        TestDownload::serveOverflow(*m_server, kPackagePath, m_newPackage);
    } else if (scenario == "write fails") {
        DorvPartDownload::setWriteCall(&TestDownload::fullDiskWrite);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("can not write .*Total\\.zip\\..*\\.part.*" +
                                                               QRegularExpression::escape(qt_error_string(ENOSPC))));
    } else if (scenario == "flush fails") {
        DorvPartDownload::setFlushCall(&TestDownload::fullDiskFlush);
    } else if (scenario == "package wrong md5") {
        m_server->setReply(kPackagePath, 200, samplePackage("tampered"));
    } else if (scenario == "package compressed") {
        m_server->setReply(kPackagePath, 200, qCompress(m_newPackage).mid(4), {{"Content-Encoding", "deflate"}});
    } else if (scenario == "package error page") {
        m_server->setReply(kQueryPath, 200, replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), "", "")}));
        m_server->setReply(kPackagePath, 200, "<html><body>Service unavailable</body></html>");
    } else if (scenario == "package stalls") {
        m_server->setStall(kPackagePath);
    } else if (scenario == "package closed") {
        m_server->setCloseImmediately(kPackagePath);
    }

    UpdateRecorder recorder;
    recorder.folder = m_folder;
    VexmorApiClient client(&recorder);
    // The reset row holds its connection until the test ends it: no time-out comes before.
    client.setTransferTimeout(scenario == "package reset" ? VexmorApiClient::DefaultTransferTimeout : 300);
    client.queryUpdate("JX 100", m_folder, false);
    if (scenario == "package reset") {
        QTRY_COMPARE(partFiles(m_folder).values(), QList<int>{m_newPackage.size() / 2});
        m_server.reset();
    }
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), expectedResult);
    // No part file either.
    QCOMPARE(snapshot(m_folder), before);
    if (m_server) {
        // Redirects are not followed.
        QCOMPARE(m_server->requestCount("/elsewhere"), 0);
        // The client stopped reading: no more than what was on its way when it did.
        QVERIFY(TestDownload::clientStoppedReading(*m_server));
    }
}

void TestVexmorApiClient::laterQueryReplacesEarlier()
{
    // The first query stalls; the second, on the other server, answers.
    m_server->setStall(kQueryPath);
    m_server->setReply(kBetaQueryPath, 200, replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), m_note, "")}));
    m_server->setReply(kPackagePath, 200, m_newPackage);
    const QString otherFolder = m_userData->path() + "/updates/Other";

    UpdateRecorder recorder;
    VexmorApiClient client(&recorder);
    client.setTransferTimeout(300);
    client.queryUpdate("Other", otherFolder, false);
    QTRY_COMPARE(m_server->requestCount(kQueryPath), 1);
    client.queryUpdate("JX 100", m_folder, true);
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results, QList<bool>{true});
    QVERIFY(!QFile::exists(otherFolder));
    QCOMPARE(snapshot(m_folder).value("Total.zip"), m_newPackage);
}

void TestVexmorApiClient::destroyedWhileWaiting()
{
    m_server->setStall(kQueryPath);
    UpdateRecorder recorder;
    {
        VexmorApiClient client(&recorder);
        client.queryUpdate("JX 100", m_folder, false);
        QTRY_COMPARE(m_server->requestCount(kQueryPath), 1);
    }
    // The reply went with the client: nothing may call back into it later.
    QSignalSpy spy(&recorder, &UpdateRecorder::finished);
    QVERIFY(!spy.wait(500));
    QVERIFY(recorder.results.isEmpty());
}

void TestVexmorApiClient::destroyedDuringDownload_data()
{
    QTest::addColumn<QString>("stage");

    QTest::newRow("while the body arrives") << "body";
    // The package is let go before its flush: a quitting application does not wait for the disk.
    QTest::newRow("while the store waits for a worker") << "queued";
    QTest::newRow("while the package is flushed and checked") << "flush";
}

void TestVexmorApiClient::destroyedDuringDownload()
{
    QFETCH(QString, stage);

    writeOldCache();
    const FileSnapshot before = snapshot(m_folder);
    m_server->setReply(kQueryPath, 200,
                       replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), m_note, md5Hex(m_newPackage))}));
    const int arrived = stage == "body" ? 30000 : m_newPackage.size();
    if (stage == "body") {
        m_server->setStallAfterBody(kPackagePath, m_newPackage.left(arrived), m_newPackage.size());
    } else {
        m_server->setReply(kPackagePath, 200, m_newPackage);
        DorvPartDownload::setFlushCall(&TestDownload::heldFlush);
    }
    if (stage == "queued")
        TestDownload::holdPool();

    UpdateRecorder recorder;
    {
        VexmorApiClient client(&recorder);
        auto* network = client.findChild<QNetworkAccessManager*>();
        QVERIFY(network);
        QSignalSpy replies(network, &QNetworkAccessManager::finished);
        client.queryUpdate("JX 100", m_folder, false);
        // The bytes that came are on the disk already, and the window's thread goes on meanwhile.
        QTRY_COMPARE(partFiles(m_folder).values(), QList<int>{arrived});
        if (stage == "queued")
            QTRY_COMPARE(replies.count(), 2);
        if (stage == "flush")
            QTRY_VERIFY(TestDownload::heldFlushEntered());
    }
    TestDownload::releasePool();
    TestDownload::releaseHeldFlush();
    QThreadPool::globalInstance()->waitForDone();
    if (stage == "queued")
        QVERIFY(!TestDownload::heldFlushEntered());
    // The worker's result, had it one, would come now: the client is gone, nothing may call back.
    QCoreApplication::processEvents();
    QVERIFY(recorder.results.isEmpty());
    QCOMPARE(snapshot(m_folder), before);
}

void TestVexmorApiClient::leftoverPartsRemoved_data()
{
    QTest::addColumn<bool>("locks");

    QTest::newRow("file system with locks") << true;
    // Where no part file can be locked none counts as a leftover: a live one is never taken for one.
    QTest::newRow("file system without locks") << false;
}

void TestVexmorApiClient::leftoverPartsRemoved()
{
    QFETCH(bool, locks);

    if (!locks)
        DorvPartDownload::setLockCall(&TestDownload::noLock);
    writeOldCache();
    // A crashed run's part file (where locks tell it from a live one), and a link planted at a part file's name: both
    // go, the link's target stays.
    writeFile(m_folder + "/Total.zip.crashed.part", QByteArray(100000, 'x'));
    const QString outside = m_userData->path() + "/outside";
    writeFile(outside, "not the cache's");
    QVERIFY(QFile::link(outside, m_folder + "/Total.zip.planted.part"));

    // Another download into the same folder is still arriving: its part file is no leftover.
    const int arrived = 30000;
    m_server->setReply(kBetaQueryPath, 200, replyOf({totalEntry("2.9.0.1", m_server->url("/pkg/slow"), "", "")}));
    m_server->setStallAfterBody("/pkg/slow", m_newPackage.left(arrived), m_newPackage.size());
    UpdateRecorder slowRecorder;
    QScopedPointer<VexmorApiClient> slowClient(new VexmorApiClient(&slowRecorder));
    slowClient->queryUpdate("JX 100", m_folder, true);
    QTRY_COMPARE(partFiles(m_folder).values().count(arrived), 1);
    QMap<QString, int> livePart = partFiles(m_folder);
    livePart.remove("Total.zip.crashed.part");
    livePart.remove("Total.zip.planted.part");
    QCOMPARE(livePart.size(), 1);

    serveNewPackage();
    UpdateRecorder recorder;
    VexmorApiClient client(&recorder);
    client.queryUpdate("JX 100", m_folder, false);
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), true);
    QMap<QString, int> partsAfter = livePart;
    if (!locks)
        partsAfter.insert("Total.zip.crashed.part", 100000);
    QCOMPARE(partFiles(m_folder), partsAfter);
    QCOMPARE(snapshot(m_folder).value("Total.zip"), m_newPackage);
    QFile target(outside);
    QVERIFY(target.open(QIODevice::ReadOnly));
    QCOMPARE(target.readAll(), QByteArray("not the cache's"));

    slowClient.reset();
    partsAfter.remove(livePart.firstKey());
    QCOMPARE(partFiles(m_folder), partsAfter);
    QVERIFY(slowRecorder.results.isEmpty());
}

void TestVexmorApiClient::discardedWhileReplaced_data()
{
    QTest::addColumn<bool>("newUsable");

    QTest::newRow("between its rename and version.txt") << true;
    QTest::newRow("before its rename, the store then failing") << false;
}

// A broken package forgotten (from the window thread) while a newer one is being put in place: the window does not
// wait. Once renamed, the new package stands whole, never a "version.txt" without it; should the store fail before
// its rename, the old package is forgotten as asked.
void TestVexmorApiClient::discardedWhileReplaced()
{
    QFETCH(bool, newUsable);

    writeOldCache();
    serveNewPackage();
    if (newUsable) {
        DorvPartDownload::setRenamedCall(&TestDownload::heldFlush);
    } else {
        m_server->setReply(kQueryPath, 200, replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), "", "")}));
        m_server->setReply(kPackagePath, 200, "<html><body>Service unavailable</body></html>");
        DorvPartDownload::setReplacingCall(&TestDownload::heldFlush);
    }

    UpdateRecorder recorder;
    VexmorApiClient client(&recorder);
    client.queryUpdate("JX 100", m_folder, false);
    QTRY_VERIFY(TestDownload::heldFlushEntered());
    QVERIFY(VexmorApiClient::discardPackage(m_folder + "/"));
    // Deferred: nothing goes while the store runs; before the rename the old package is still whole.
    if (!newUsable)
        QCOMPARE(snapshot(m_folder).value("version.txt"), QByteArray("2.8.0.1"));
    TestDownload::releaseHeldFlush();
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), newUsable);
    const FileSnapshot files = snapshot(m_folder);
    if (newUsable) {
        QCOMPARE(files.value("Total.zip"), m_newPackage);
        QCOMPARE(files.value("version.txt"), QByteArray("2.9.0.1"));
    } else {
        QCOMPARE(files.keys(), QStringList({"AssitOff.alp", "filename.txt", "note.txt"}));
        QCOMPARE(files.value("note.txt"), QByteArray("old note"));
    }
}

void TestVexmorApiClient::windowRunsWhileAWriteIsHeld_data()
{
    QTest::addColumn<QString>("stage");

    // The window is closed meanwhile: the old package stays whole and no part file is left.
    QTest::newRow("while the body arrives, the window then closed") << "arrives";
    // Nothing is checked or put in place before the last piece is on the disk.
    QTest::newRow("after the reply ended, its last piece not yet written") << "ended";
    // Many times what the writer may hold: the reply is read on as the writer makes room.
    QTest::newRow("a body larger than the writer holds") << "large";
}

// A home folder on a write-through network or FUSE volume takes its time for every write: the window's thread goes on
// meanwhile, its timer ticking while a write of the part file is held.
void TestVexmorApiClient::windowRunsWhileAWriteIsHeld()
{
    QFETCH(QString, stage);

    writeOldCache();
    const FileSnapshot before = snapshot(m_folder);
    QByteArray package = m_newPackage;
    if (stage == "large")
        package = JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=large\n",
                                              {{"os.bin", JXTestPackage::seededBytes(4 << 20, 7)}});
    m_server->setReply(kQueryPath, 200,
                       replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), m_note, md5Hex(package))}));
    if (stage == "arrives")
        m_server->setStallAfterBody(kPackagePath, package.left(30000), package.size());
    else
        m_server->setReply(kPackagePath, 200, package);
    DorvPartDownload::setWriteCall(&TestDownload::heldWrite);

    int ticksWhileHeld = 0;
    QTimer window;
    window.setInterval(1);
    connect(&window, &QTimer::timeout, [&ticksWhileHeld] {
        if (TestDownload::writeHeld())
            ++ticksWhileHeld;
    });
    window.start();

    UpdateRecorder recorder;
    recorder.folder = m_folder;
    QScopedPointer<VexmorApiClient> client(new VexmorApiClient(&recorder));
    auto* network = client->findChild<QNetworkAccessManager*>();
    QVERIFY(network);
    QSignalSpy replies(network, &QNetworkAccessManager::finished);
    client->queryUpdate("JX 100", m_folder, false);
    QTRY_VERIFY(TestDownload::writeHeld());
    if (stage == "ended")
        QTRY_COMPARE(replies.count(), 2);
    QTRY_VERIFY(ticksWhileHeld >= 3);
    QVERIFY(TestDownload::writeHeld());
    QVERIFY(recorder.results.isEmpty());
    QCOMPARE(snapshot(m_folder).value("Total.zip"), m_oldPackage);
    QCOMPARE(snapshot(m_folder).value("version.txt"), QByteArray("2.8.0.1"));

    if (stage == "arrives") {
        client.reset();
        TestDownload::releaseHeldWrites();
        QCoreApplication::processEvents();
        QVERIFY(recorder.results.isEmpty());
        QCOMPARE(snapshot(m_folder), before);
        return;
    }
    TestDownload::releaseHeldWrites();
    QVERIFY(waitForResult(recorder));
    QCOMPARE(recorder.results.first(), true);
    QCOMPARE(snapshot(m_folder).value("Total.zip"), package);
    QCOMPARE(snapshot(m_folder).value("version.txt"), QByteArray("2.9.0.1"));
}

void TestVexmorApiClient::shortOrFailingWritesEndWhole_data()
{
    TestDownload::addDiskRows();
}

// Whatever a disk answers the part file's writes, the download ends once: stored whole when short writes took it all
// in the end, or else one failure told and the old cache as it was.
void TestVexmorApiClient::shortOrFailingWritesEndWhole()
{
    QFETCH(TestDownload::Disk, disk);
    QFETCH(bool, large);
    QFETCH(QString, error);

    writeOldCache();
    const FileSnapshot before = snapshot(m_folder);
    const QByteArray package =
        large ? JXTestPackage::packageBytes("[OS]\nName=os.bin\nVersion=large\n",
                                            {{"os.bin", JXTestPackage::seededBytes(TestDownload::kLargeBody, 7)}})
              : m_newPackage;
    m_server->setReply(kQueryPath, 200,
                       replyOf({totalEntry("2.9.0.1", m_server->url(kPackagePath), m_note, md5Hex(package))}));
    const QByteArray sent = TestDownload::serveForDisk(*m_server, kPackagePath, package, disk);
    TestDownload::setDisk(disk);
    DorvPartDownload::setWriteCall(&TestDownload::diskWrite);
    DorvPartDownload::setFlushCall(&TestDownload::diskFlush);
    const TestDownload::PartWriteFailures logged;

    UpdateRecorder recorder;
    recorder.folder = m_folder;
    VexmorApiClient client(&recorder);
    client.queryUpdate("JX 100", m_folder, false);
    TestDownload::playDisk(disk, client, sent);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForResult(recorder));
    if (error.isEmpty()) {
        // Nothing was flushed, checked or put in place before the last byte was on the disk.
        QCOMPARE(TestDownload::diskBytesAtFlush(), qint64(package.size()));
        QCOMPARE(recorder.results.first(), true);
        QCOMPARE(snapshot(m_folder).value("Total.zip"), package);
        QCOMPARE(snapshot(m_folder).value("version.txt"), QByteArray("2.9.0.1"));
        QCOMPARE(logged.messages(), QStringList());
        return;
    }
    QCOMPARE(recorder.results.first(), false);
    TestDownload::expectOneFailureTold(logged, error);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(snapshot(m_folder), before);
}

QTEST_GUILESS_MAIN(TestVexmorApiClient)
#include "tst_vexmorapiclient.moc"
