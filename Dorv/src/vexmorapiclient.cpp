#include "vexmorapiclient.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThreadPool>
#include <QUrl>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include "compress/jxziputil.h"
#include "device/volume/jxdevicevolume.h"
#include "httpreply.h"
#include "json.h"
#include "jxenv.h"
#include "jxlog.h"

namespace {

const char* const kPackageFileName = "Total.zip";
const char* const kReleaseIni = "release.ini";
const qint64 kReleaseIniReadLimit = 1 << 20;
// The server answers for this version whatever the application's own is.
const char* const kQueryVersion = "2.8.0.19";

QString textUpToZero(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
}

// What the network layer keeps of a download before the main thread takes it to the part file: it waits for the
// main thread rather than holding the package in memory.
const qint64 kReadBufferSize = 1024 * 1024;
// The bytes taken from the reply, hashed and written at a time.
const qint64 kChunkSize = 64 * 1024;

std::atomic<VexmorApiClient::FlushCall> s_flushCall{nullptr};
// Two clients, or a client and the worker of its earlier query, never put packages in place at the same time.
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

// A package on its way into a model's cache folder: the part file its bytes go to as they arrive, beside
// "Total.zip", and their MD5. The part file goes, unless it became "Total.zip", when the download or its store ends
// (before the delegate hears of it), or else with the last holder, the client or the worker.
struct VexmorPackageDownload
{
    QString folder;
    QString version;
    QString note;
    QString partPath;
    int fd = -1;
    QCryptographicHash md5{QCryptographicHash::Md5};
    qint64 received = 0;
    // Main thread: a write failed, or the reply sent more than it announced.
    bool failed = false;
    // Main thread only: the client that hears of the store's end; null once it went or a later query replaced it.
    VexmorApiClient* client = nullptr;
    // Set on the main thread, read by the worker: the package is not to replace the cache any more.
    std::atomic<bool> abandoned{false};
    // Worker: the part file is "Total.zip" now.
    bool committed = false;

    ~VexmorPackageDownload() { discardPart(); }

    // Done with the part file: closed, and gone unless it became "Total.zip". Called before the delegate hears of
    // the end, so that it never finds the part file.
    void discardPart()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!partPath.isEmpty() && !committed && ::unlink(QFile::encodeName(partPath).constData()) != 0)
            JX_CRITICAL << "can not remove" << partPath << systemError(errno);
        partPath.clear();
    }

    // A part file of a new name beside "Total.zip", made on the first byte of the body.
    [[nodiscard]] bool openPart()
    {
        if (!QDir().mkpath(folder)) {
            JX_CRITICAL << "can not make folder" << folder;
            return false;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = folder + QLatin1Char('/') + QLatin1String(kPackageFileName) + QLatin1Char('.') +
                                 QString::number(QRandomGenerator::global()->generate(), 36) +
                                 QStringLiteral(".part");
            fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                partPath = path;
                return true;
            }
            if (errno != EEXIST) {
                JX_CRITICAL << "can not open " << path << " to write" << systemError(errno);
                return false;
            }
        }
        JX_CRITICAL << "can not find a free part file name in" << folder;
        return false;
    }
};

namespace {

// The worker's part, never on the window thread: the flush of the part file, the check of the archive, and the
// replacement of the cache. Every new file goes to a temporary name first; a failure up to the renames leaves the
// old cache exactly as it was.
bool storePackage(VexmorPackageDownload& download)
{
    if (JXDeviceVolume::onWindowThread()) {
        if (qEnvironmentVariableIsSet("JX_WINDOW_THREAD_FATAL"))
            qFatal("a downloaded package was flushed and checked on the window thread");
        JX_CRITICAL << "a downloaded package was to be flushed and checked on the window thread; refused";
        return false;
    }

    const VexmorApiClient::FlushCall flushCall = s_flushCall.load();
    if ((flushCall ? flushCall(download.fd) : ::fdatasync(download.fd)) != 0) {
        JX_CRITICAL << "can not write" << download.partPath << systemError(errno);
        return false;
    }
    {
        QFile part;
        if (!part.open(download.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle) ||
            !VexmorApiClient::isUsablePackage(part)) {
            // Without an md5 an error page served with status 200 would pass as the package; cached, it would be
            // taken for the new version until an update failed on it.
            JX_CRITICAL << "the package of version" << download.version
                        << "is no zip holding a readable release.ini; not cached";
            return false;
        }
    }

    // Once the package starts replacing the cache it goes on to the end: a cache whole either way.
    const std::lock_guard<std::mutex> commitLock(s_commitMutex);
    if (download.abandoned.load()) {
        JX_DEBUG << "the package of version" << download.version << "is no longer wanted; not cached";
        return false;
    }

    const QString& folder = download.folder;
    const QString packagePath = folder + QLatin1Char('/') + QLatin1String(kPackageFileName);
    const QFileInfo packageInfo(packagePath);
    if (packageInfo.exists() && (packageInfo.isDir() || !packageInfo.isWritable())) {
        JX_CRITICAL << "can not open " << packagePath << " to write";
        return false;
    }

    const QString notePath = folder + QStringLiteral("/note.txt");
    QSaveFile noteFile(notePath);
    const QByteArray noteBytes = download.note.toUtf8();
    if (!noteFile.open(QIODevice::WriteOnly) || noteFile.write(noteBytes) != noteBytes.size()) {
        JX_CRITICAL << "can not write" << notePath << noteFile.errorString();
        return false;
    }

    const QString fileNamePath = folder + QStringLiteral("/filename.txt");
    QSaveFile fileNameFile(fileNamePath);
    const QByteArray fileNameBytes(kPackageFileName);
    if (!fileNameFile.open(QIODevice::WriteOnly) || fileNameFile.write(fileNameBytes) != fileNameBytes.size()) {
        JX_CRITICAL << "can not write" << fileNamePath << fileNameFile.errorString();
        return false;
    }

    // "version.txt" marks a whole cache: it goes first and comes back last, so
    // a failure between the renames leaves a cache that is fetched again.
    const QString versionPath = folder + QStringLiteral("/version.txt");
    if (QFile::exists(versionPath) && !QFile::remove(versionPath)) {
        JX_CRITICAL << "can not remove" << versionPath;
        return false;
    }
    if (::rename(QFile::encodeName(download.partPath).constData(), QFile::encodeName(packagePath).constData()) != 0) {
        JX_CRITICAL << "can not write" << packagePath << systemError(errno);
        return false;
    }
    download.committed = true;
    if (!noteFile.commit()) {
        JX_CRITICAL << "can not write" << notePath << noteFile.errorString();
        return false;
    }
    if (!fileNameFile.commit()) {
        JX_CRITICAL << "can not write" << fileNamePath << fileNameFile.errorString();
        return false;
    }

    QSaveFile versionFile(versionPath);
    const QByteArray versionBytes = download.version.toUtf8();
    if (!versionFile.open(QIODevice::WriteOnly) || versionFile.write(versionBytes) != versionBytes.size() ||
        !versionFile.commit()) {
        JX_CRITICAL << "can not write" << versionPath << versionFile.errorString();
        return false;
    }
    return true;
}

} // namespace

VexmorApiClient::VexmorApiClient(VexmorApiClientDelegate* delegate)
    : m_networkAccess(new QNetworkAccessManager(this)), m_delegate(delegate)
{
    connect(m_networkAccess, &QNetworkAccessManager::finished, this, &VexmorApiClient::finishedSlot);
}

VexmorApiClient::~VexmorApiClient()
{
    dropDownload();
}

void VexmorApiClient::setPackageFlushCall(FlushCall call)
{
    s_flushCall.store(call);
}

// Runs on the main thread: a reply of an earlier query, or of a client that goes, is of no use any more.
void VexmorApiClient::dropDownload()
{
    QNetworkReply* reply = m_downloadReply;
    m_downloadReply = nullptr;
    if (reply)
        reply->abort();
    m_download.reset();
    if (m_storing) {
        m_storing->client = nullptr;
        m_storing->abandoned.store(true);
        m_storing.reset();
    }
}

bool VexmorApiClient::readCachedText(const QString& path, QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    text = textUpToZero(file.readAll());
    return true;
}

bool VexmorApiClient::discardPackage(const QString& folder)
{
    bool result = true;
    for (const char* name : {"version.txt", kPackageFileName}) {
        const QString path = folder + QLatin1Char('/') + QLatin1String(name);
        if (QFile::exists(path) && !QFile::remove(path)) {
            JX_CRITICAL << "can not remove" << path;
            result = false;
        }
    }
    return result;
}

bool VexmorApiClient::isUsablePackage(QIODevice& package)
{
    QuaZip zip(&package);
    if (!zip.open(QuaZip::mdUnzip))
        return false;
    // Found by its name as the unpack reads it.
    bool found = false;
    for (bool more = zip.goToFirstFile(); more && !found;) {
        QString name;
        found = JXZipUtil::currentEntryName(zip, name) && name == QLatin1String(kReleaseIni);
        if (!found)
            more = zip.goToNextFile();
    }
    if (!found)
        return false;
    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    if (entry.usize() > kReleaseIniReadLimit)
        return true;
    char buffer[4096];
    qint64 count = 0;
    while ((count = entry.read(buffer, sizeof buffer)) > 0) {
    }
    entry.close();
    return count == 0 && entry.getZipError() == UNZ_OK;
}

void VexmorApiClient::queryUpdate(const QString& modelName, const QString& folder, bool beta)
{
    m_failed = false;
    m_version.clear();
    m_url.clear();
    m_note.clear();
    m_md5hash.clear();
    m_folder = folder;

    // One multi-argument replacement: a percent sign inside an inserted text
    // must not be taken for a later placeholder.
    const QString address =
        QStringLiteral("%1?model=%2&ver=%3")
            .arg(JXEnv::getInstance()->getCheckUpdateUrl(beta), QString::fromLatin1(QUrl::toPercentEncoding(modelName)),
                 QLatin1String(kQueryVersion));
    JX_DEBUG << address;

    // A reply of an earlier query is of no use any more.
    QNetworkReply* previousQuery = m_queryReply;
    m_queryReply = nullptr;
    if (previousQuery)
        previousQuery->abort();
    dropDownload();

    m_queryReply = m_networkAccess->get(DorvHttp::makeRequest(address, m_transferTimeout));
}

void VexmorApiClient::finishedSlot(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply == m_queryReply) {
        m_queryReply = nullptr;
        handleQueryReply(reply);
    } else if (reply == m_downloadReply) {
        m_downloadReply = nullptr;
        handleDownloadReply(reply);
    }
}

void VexmorApiClient::handleQueryReply(QNetworkReply* reply)
{
    QByteArray body;
    if (!DorvHttp::readCompleteReply(reply, body)) {
        m_failed = true;
        if (m_delegate)
            m_delegate->onUpdateFinished(true);
        return;
    }

    // The reply is read as UTF-8 up to its first zero byte; its text is made only for a debug line that is kept.
    JX_DEBUG << textUpToZero(body);

    bool parsed = false;
    const QVariant result = QtJson::Json::parse(body, parsed);
    body = QByteArray(); // the tree is all that is needed from here on
    if (!parsed) {
        JX_CRITICAL << "the update server's reply is no JSON";
        m_failed = true;
        if (m_delegate)
            m_delegate->onUpdateFinished(true);
        return;
    }

    // The answer is a list, empty when no package is offered; anything else is no answer.
    if (result.type() != QVariant::List) {
        JX_CRITICAL << "the update server's reply is no list";
        m_failed = true;
    }
    parseResult(result);
    if (checkDownload())
        return; // the delegate hears of it when the download ends
    if (m_delegate)
        m_delegate->onUpdateFinished(true);
}

void VexmorApiClient::parseResult(const QVariant& result)
{
    const QVariantList entries = result.toList();
    for (const QVariant& element : entries) {
        const QVariantMap entry = element.toMap();
        if (entry.value(QStringLiteral("name")).toString() != QLatin1String("Total"))
            continue;
        m_version = entry.value(QStringLiteral("version")).toString();
        m_url = entry.value(QStringLiteral("url")).toString();
        m_note = entry.value(QStringLiteral("note")).toString();
        m_md5hash = entry.value(QStringLiteral("md5hash")).toString();
        return;
    }
}

bool VexmorApiClient::checkDownload()
{
    if (m_version.isEmpty() || m_url.isEmpty()) {
        JX_CRITICAL << "qurey update and get empty";
        return false;
    }

    QString cachedVersion;
    if (readCachedText(m_folder + QStringLiteral("/version.txt"), cachedVersion) && cachedVersion == m_version)
        return false;

    JX_DEBUG << "downloading " << m_url;
    m_queryReply = nullptr;
    m_download = std::make_shared<VexmorPackageDownload>();
    m_download->folder = m_folder;
    m_download->version = m_version;
    m_download->note = m_note;
    m_download->client = this;
    m_downloadReply = m_networkAccess->get(DorvHttp::makeRequest(m_url, m_transferTimeout));
    m_downloadReply->setReadBufferSize(kReadBufferSize);
    connect(m_downloadReply, &QNetworkReply::readyRead, this, &VexmorApiClient::onDownloadReadyRead);
    return true;
}

void VexmorApiClient::onDownloadReadyRead()
{
    if (m_downloadReply && m_download && !takeBody(m_downloadReply, *m_download))
        m_downloadReply->abort(); // ends the download at once, through finishedSlot
}

// Runs on the main thread as the body arrives: each piece goes to the part file and into the hash, so that the
// package never sits whole in memory and its end costs the window no more than a piece. False once the download
// failed (logged).
bool VexmorApiClient::takeBody(QNetworkReply* reply, VexmorPackageDownload& download)
{
    char buffer[kChunkSize];
    // Only the body of a 200 reply is the package; another is dropped as it comes.
    const bool wanted = !download.failed &&
                        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    const qint64 announced = DorvHttp::announcedLength(reply);
    qint64 count = 0;
    while ((count = reply->read(buffer, kChunkSize)) > 0) {
        if (!wanted)
            continue;
        download.received += count;
        if (announced >= 0 && download.received > announced) {
            JX_CRITICAL << "the reply for" << m_url << "sends more than the" << announced << "bytes it announced";
            download.failed = true;
        } else if (download.fd < 0 && !download.openPart()) {
            download.failed = true;
        } else if (!writeAll(download.fd, buffer, count)) {
            JX_CRITICAL << "can not write" << download.partPath << systemError(errno);
            download.failed = true;
        }
        if (download.failed)
            return false;
        download.md5.addData(buffer, int(count));
    }
    return !download.failed;
}

void VexmorApiClient::handleDownloadReply(QNetworkReply* reply)
{
    const std::shared_ptr<VexmorPackageDownload> download = std::move(m_download);
    // A failure found in the body was logged there; what arrived with the end is taken first.
    if (download && !download->failed && DorvHttp::isAnswered(reply) && takeBody(reply, *download) &&
        DorvHttp::hasAnnouncedLength(reply, download->received)) {
        const QByteArray packageHash = download->md5.result().toHex();
        if (download->received == 0) {
            JX_CRITICAL << "download failed - get no data";
        } else if (!m_md5hash.isEmpty() &&
                   m_md5hash.trimmed().compare(QLatin1String(packageHash), Qt::CaseInsensitive) != 0) {
            JX_CRITICAL << "md5 of the package" << packageHash << "does not match" << m_md5hash;
        } else {
            // The delegate hears of it when the worker ends.
            m_storing = download;
            QThreadPool::globalInstance()->start([download] {
                const bool stored = storePackage(*download);
                download->discardPart();
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [download, stored] {
                        if (download->client)
                            download->client->storeFinished(stored);
                    },
                    Qt::QueuedConnection);
            });
            return;
        }
    }
    if (download)
        download->discardPart();
    m_failed = true;
    if (m_delegate)
        m_delegate->onUpdateFinished(false);
}

// Runs on the main thread when the worker of the current query ends.
void VexmorApiClient::storeFinished(bool stored)
{
    m_storing.reset();
    m_failed = !stored;
    if (m_delegate)
        m_delegate->onUpdateFinished(stored);
}
