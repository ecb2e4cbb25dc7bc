// The update-query client's download of a package, as the updater makes it: the real client on the main thread's
// event loop asks a local update server (a thread of this process on 127.0.0.1, sending the package file with
// sendfile) for the newest package and keeps it in a fresh cache folder. A timer ticking every millisecond on the
// main thread measures the longest time the main thread ran no event, from the query to the delegate's result.
// The peak resident memory is reset before the query (clear_refs), so that its growth is what the download took.
// With BENCH_VOLUME_MBPS=N the cache folder stands on a slow write-through volume, as a home folder on a network or
// FUSE volume does: every write of a file below it returns only after its bytes' time at N MB per second, one write
// at a time. Build in Release.
//
//   [BENCH_VOLUME_MBPS=N] bench_download PACKAGE MD5 CACHE_FOLDER
// prints "longest-stall-microseconds peak-growth-kilobytes total-microseconds" on success.

#include "vexmorapiclient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <climits>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "benchsupport.h"

namespace {

// The slow write-through volume under the cache folder.
struct SlowVolume
{
    double bytesPerSecond = 0;
    QByteArray root; // the cache folder's path and "/"
    std::mutex busy;
    std::atomic<bool> on{false};
};
SlowVolume s_volume;

bool onVolume(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const ssize_t length = ::readlink(link, path, sizeof path);
    return length > s_volume.root.size() && std::memcmp(path, s_volume.root.constData(), size_t(s_volume.root.size())) == 0;
}

} // namespace

// Every write of the process, the download's and its store's among them, comes here; those of files on the slow volume
// take their time. Here rather than in the client, so that a tree measured beside this one writes as slowly.
extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    if (count > 0 && s_volume.on.load() && onVolume(fd)) {
        const std::lock_guard<std::mutex> lock(s_volume.busy);
        std::this_thread::sleep_for(std::chrono::duration<double>(double(count) / s_volume.bytesPerSecond));
    }
    return ssize_t(::syscall(SYS_write, fd, buffer, count));
}

namespace {

// The kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:").
long statusKilobytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count <= 0)
            return false;
        sent += size_t(count);
    }
    return true;
}

// Answers the query with one "Total" entry (an empty list for the warm-up model) and the package path with the file.
class UpdateServer
{
public:
    UpdateServer(const QByteArray& package, const QByteArray& md5) : m_package(package), m_md5(md5) {}
    ~UpdateServer()
    {
        m_stop.store(true);
        ::shutdown(m_listen, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }

    bool listen()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_listen, 4) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return false;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
        return true;
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop.load()) {
            const int connection = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                return;
            answer(connection);
            ::close(connection);
        }
    }

    void answer(int connection)
    {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
            if (count <= 0)
                return;
            request.append(buffer, size_t(count));
        }
        const std::string target = request.substr(4, request.find(' ', 4) - 4);
        if (target.rfind("/versions/index", 0) == 0) {
            const std::string body =
                target.find("model=warmup") != std::string::npos
                    ? std::string("[]")
                    : "[{\"name\":\"Total\",\"version\":\"9.9.9.9\",\"url\":\"http://127.0.0.1:" +
                          std::to_string(m_port) + "/pkg/Total.zip\",\"note\":\"bench\",\"md5hash\":\"" +
                          m_md5.toStdString() + "\"}]";
            sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + body);
            return;
        }
        const int file = ::open(m_package.constData(), O_RDONLY | O_CLOEXEC);
        struct stat info{};
        if (file < 0 || ::fstat(file, &info) != 0) {
            sendAll(connection, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            if (file >= 0)
                ::close(file);
            return;
        }
        if (sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(info.st_size) +
                                    "\r\nConnection: close\r\n\r\n")) {
            off_t offset = 0;
            while (offset < info.st_size && ::sendfile(connection, file, &offset, size_t(info.st_size - offset)) > 0) {
            }
        }
        ::close(file);
    }

    QByteArray m_package;
    QByteArray m_md5;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class Recorder : public VexmorApiClientDelegate
{
public:
    void onUpdateFinished(bool result) override
    {
        finished = true;
        succeeded = result;
        QCoreApplication::exit(0);
    }
    bool finished = false;
    bool succeeded = false;
};

} // namespace

int main(int argc, char** argv)
{
    qInstallMessageHandler(quietHandler);
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_download PACKAGE MD5 CACHE_FOLDER\n");
        return 2;
    }
    UpdateServer server(QFile::encodeName(QString::fromLocal8Bit(argv[1])), QByteArray(argv[2]));
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }
    qputenv("JX_RELEASE_UPDATE_URL",
             QByteArray("http://127.0.0.1:") + QByteArray::number(server.port()) + "/versions/index");
    const QString folder = QString::fromLocal8Bit(argv[3]);
    const double volumeMbps = qEnvironmentVariable("BENCH_VOLUME_MBPS").toDouble();
    if (volumeMbps > 0) {
        const QFileInfo cache(folder);
        s_volume.root = QFile::encodeName(QDir::cleanPath(QFileInfo(cache.absolutePath()).canonicalFilePath() +
                                                          QLatin1Char('/') + cache.fileName())) +
                        '/';
        s_volume.bytesPerSecond = volumeMbps * 1024.0 * 1024.0;
        s_volume.on = true;
    }

    Recorder recorder;
    VexmorApiClient client(&recorder);
    client.setTransferTimeout(120000);

    // A first query that offers nothing: the network layer's start is no part of a download.
    client.queryUpdate(QStringLiteral("warmup"), folder, false);
    app.exec();
    if (!recorder.finished) {
        std::fprintf(stderr, "the warm-up query never ended\n");
        return 1;
    }
    recorder.finished = false;

    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });

    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (!clearRefs.open(QIODevice::WriteOnly) || clearRefs.write("5") != 1) {
        std::fprintf(stderr, "cannot reset the peak resident memory\n");
        return 1;
    }
    clearRefs.close();
    const long residentBefore = statusKilobytes("VmRSS:");

    clock.start();
    ticker.start();
    client.queryUpdate(QStringLiteral("JX 100"), folder, false);
    app.exec();
    const qint64 now = clock.nsecsElapsed();
    longestGap = std::max(longestGap, now - lastTick);
    ticker.stop();
    const long peak = statusKilobytes("VmHWM:");

    if (!recorder.finished || !recorder.succeeded || !QFile::exists(folder + QStringLiteral("/version.txt"))) {
        std::fprintf(stderr, "the download failed\n");
        return 1;
    }
    std::printf("%lld %ld %lld\n", longestGap / 1000, std::max(0L, peak - residentBefore), now / 1000);
    return 0;
}
