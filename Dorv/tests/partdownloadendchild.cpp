// A program that ends while a download's part file is being written: run by tst_partdownloadend, since what is
// checked happens after main returns.
//
//   partdownloadendchild MODE FOLDER
//
// MODE "stuck": the write never returns; "late": it returns once the end has begun waiting for it. The package
// goes into FOLDER, whose old cache the parent laid. The child prints "held" once a write is held, then every timed
// wait of the clock ("wait <ms>"), and "closed" once the client is gone.

#include <QCoreApplication>
#include <QNetworkProxy>
#include <QSemaphore>

#include <cstdio>

#include "json.h"
#include "jxvirtualclock.h"
#include "partdownload.h"
#include "testhttpserver.h"
#include "vexmorapiclient.h"

namespace {

// Never destroyed: a write held past the end still waits on it.
QSemaphore& writeRelease()
{
    static QSemaphore* const release = new QSemaphore;
    return *release;
}

ssize_t heldWrite(int, const void*, size_t size)
{
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    writeRelease().acquire();
    return ssize_t(size);
}

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

struct Recorder : VexmorApiClientDelegate
{
    void onUpdateFinished(bool) override { say("finished"); }
};

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString folder = QString::fromLocal8Bit(argv[2]);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Left to the end of the program, which the held write outlives.
    JXVirtualClock* const clock = new JXVirtualClock;

    TestHttpServer server;
    if (!server.listen())
        return 3;
    qputenv("JX_RELEASE_UPDATE_URL", server.url(QStringLiteral("/versions/index")).toUtf8());
    const QVariantMap entry{{"name", "Total"}, {"version", "2.9.0.1"}, {"url", server.url("/pkg/Total.zip")}};
    server.setReply("/versions/index", 200, QtJson::Json::serialize(QVariantList{entry}));
    server.setReply("/pkg/Total.zip", 200, QByteArray(300000, 'p'));
    DorvPartDownload::setWriteCall(&heldWrite);

    Recorder recorder;
    {
        VexmorApiClient client(&recorder);
        client.queryUpdate(QStringLiteral("JX 100"), folder, false);
        app.exec();
        clock->setWaitObserver([mode](const JXVirtualClock::Wait& wait) {
            if (wait.kind != JXVirtualClock::Wait::TimedWait)
                return;
            std::printf("wait %lld\n", static_cast<long long>(wait.milliseconds));
            std::fflush(stdout);
            if (mode == QLatin1String("late"))
                writeRelease().release(1000);
        });
        say("held");
    }
    say("closed");
    return 0;
}
