#include "partdownload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "device/volume/jxdevicevolume.h"
#include "httpreply.h"
#include "jxlog.h"

namespace {

// What the network layer keeps of a download before the main thread takes it to the part file: it waits for the
// main thread rather than holding the file in memory.
const qint64 kReadBufferSize = 1024 * 1024;
// The bytes taken from the reply, hashed and written at a time.
const qint64 kChunkSize = 64 * 1024;

std::atomic<DorvPartDownload::FlushCall> s_flushCall{nullptr};
// Two clients, or a client and the worker of its earlier download, never put files in place at the same time.
std::mutex s_commitMutex;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool writeAll(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const ssize_t count = ::write(fd, data, size_t(size));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        data += count;
        size -= count;
    }
    return true;
}

} // namespace

void DorvPartDownload::setFlushCall(FlushCall call)
{
    s_flushCall.store(call);
}

DorvPartDownload::DorvPartDownload(const QString& folder, const QString& targetName)
    : m_folder(folder), m_targetName(targetName)
{
}

DorvPartDownload::~DorvPartDownload()
{
    discardPart();
}

QString DorvPartDownload::targetPath() const
{
    return m_folder + QLatin1Char('/') + m_targetName;
}

void DorvPartDownload::discardPart()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_partPath.isEmpty() && !m_committed && ::unlink(QFile::encodeName(m_partPath).constData()) != 0)
        JX_CRITICAL << "can not remove" << m_partPath << systemError(errno);
    m_partPath.clear();
}

// A part file of a new name beside the target, made on the first byte of the body.
bool DorvPartDownload::createPart()
{
    if (!QDir().mkpath(m_folder)) {
        JX_CRITICAL << "can not make folder" << m_folder;
        return false;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString path = targetPath() + QLatin1Char('.') +
                             QString::number(QRandomGenerator::global()->generate(), 36) + QStringLiteral(".part");
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_partPath = path;
            return true;
        }
        if (errno != EEXIST) {
            JX_CRITICAL << "can not open " << path << " to write" << systemError(errno);
            return false;
        }
    }
    JX_CRITICAL << "can not find a free part file name in" << m_folder;
    return false;
}

void DorvPartDownload::watch(const std::shared_ptr<DorvPartDownload>& download, QNetworkReply* reply, QObject* context)
{
    reply->setReadBufferSize(kReadBufferSize);
    const std::weak_ptr<DorvPartDownload> weak = download;
    QObject::connect(reply, &QNetworkReply::readyRead, context, [weak, reply] {
        const std::shared_ptr<DorvPartDownload> held = weak.lock();
        if (held && !held->takeBody(reply))
            reply->abort(); // ends the download at once, through the reply's finished
    });
}

// Runs on the main thread as the body arrives: each piece goes to the part file and into the hash, so that the file
// never sits whole in memory and its end costs the window no more than a piece. False once the download failed
// (logged).
bool DorvPartDownload::takeBody(QNetworkReply* reply)
{
    char buffer[kChunkSize];
    // Only the body of a 200 reply is the file; another is dropped as it comes.
    const bool wanted =
        !m_failed && !m_abandoned.load() && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const qint64 announced = DorvHttp::announcedLength(reply);
    qint64 count = 0;
    while ((count = reply->read(buffer, kChunkSize)) > 0) {
        if (!wanted)
            continue;
        m_received += count;
        if (announced >= 0 && m_received > announced) {
            JX_CRITICAL << "the reply for" << reply->url().toString() << "sends more than the" << announced
                        << "bytes it announced";
            m_failed = true;
        } else if (m_fd < 0 && !createPart()) {
            m_failed = true;
        } else if (!writeAll(m_fd, buffer, count)) {
            JX_CRITICAL << "can not write" << m_partPath << systemError(errno);
            m_failed = true;
        }
        if (m_failed)
            return false;
        m_md5.addData(buffer, int(count));
    }
    return !m_failed && !m_abandoned.load();
}

bool DorvPartDownload::finish(QNetworkReply* reply)
{
    // A failure found in the body was logged there; what arrived with the end is taken first.
    if (m_failed || !DorvHttp::isAnswered(reply) || !takeBody(reply) ||
        !DorvHttp::hasAnnouncedLength(reply, m_received))
        return false;
    if (m_received == 0) {
        JX_CRITICAL << "download failed - get no data";
        return false;
    }
    return true;
}

void DorvPartDownload::startStore(const std::shared_ptr<DorvPartDownload>& download, std::function<void(bool)> onStored)
{
    download->m_onStored = std::move(onStored);
    QThreadPool::globalInstance()->start([download] {
        const bool stored = download->store();
        download->discardPart();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [download, stored] {
                const std::function<void(bool)> onStored = std::move(download->m_onStored);
                download->m_onStored = nullptr;
                if (onStored)
                    onStored(stored);
            },
            Qt::QueuedConnection);
    });
}

void DorvPartDownload::abandon()
{
    m_onStored = nullptr;
    m_abandoned.store(true);
}

// The worker's part, never on the window thread: the flush of the part file, then the subclass's store.
bool DorvPartDownload::store()
{
    if (!flushPart())
        return false;
    // Once the file starts replacing the target it goes on to the end: the files whole either way.
    const std::lock_guard<std::mutex> commitLock(s_commitMutex);
    if (m_abandoned.load()) {
        JX_DEBUG << "the download of" << targetPath() << "is no longer wanted; not stored";
        return false;
    }
    return storeFiles();
}

bool DorvPartDownload::flushPart()
{
    if (JXDeviceVolume::onWindowThread()) {
        if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
            qFatal("a download was flushed and stored on the window thread");
        JX_CRITICAL << "a download was to be flushed and stored on the window thread; refused";
        return false;
    }
    const FlushCall flushCall = s_flushCall.load();
    if (m_fd < 0 || (flushCall ? flushCall(m_fd) : ::fdatasync(m_fd)) != 0) {
        JX_CRITICAL << "can not write" << m_partPath << systemError(errno);
        return false;
    }
    m_flushed = true;
    return true;
}

bool DorvPartDownload::openPart(QFile& part) const
{
    return m_flushed && part.open(m_fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle);
}

bool DorvPartDownload::canReplaceTarget() const
{
    const QFileInfo target(targetPath());
    if (target.exists() && (target.isDir() || !target.isWritable())) {
        JX_CRITICAL << "can not open " << targetPath() << " to write";
        return false;
    }
    return true;
}

bool DorvPartDownload::commitPart(const QString& markerName)
{
    if (!m_flushed) {
        JX_CRITICAL << "the part file" << m_partPath << "was not flushed; not stored";
        return false;
    }
    const QString markerPath = m_folder + QLatin1Char('/') + markerName;
    if (QFile::exists(markerPath) && !QFile::remove(markerPath)) {
        JX_CRITICAL << "can not remove" << markerPath;
        return false;
    }
    if (::rename(QFile::encodeName(m_partPath).constData(), QFile::encodeName(targetPath()).constData()) != 0) {
        JX_CRITICAL << "can not write" << targetPath() << systemError(errno);
        return false;
    }
    m_committed = true;
    return true;
}
