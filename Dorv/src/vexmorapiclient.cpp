#include "vexmorapiclient.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QUrl>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>

#include "compress/jxziputil.h"
#include "httpreply.h"
#include "json.h"
#include "jxenv.h"
#include "jxlog.h"
#include "partdownload.h"

namespace {

const char* const kPackageFileName = "Total.zip";
// Marks a whole cache: it goes while "Total.zip" is replaced.
const char* const kVersionFileName = "version.txt";
const char* const kReleaseIni = "release.ini";
const qint64 kReleaseIniReadLimit = 1 << 20;
// The server answers for this version whatever the application's own is.
const char* const kQueryVersion = "2.8.0.19";

QString textUpToZero(const QByteArray& bytes)
{
    const int end = bytes.indexOf('\0');
    return QString::fromUtf8(bytes.constData(), end < 0 ? bytes.size() : end);
}

} // namespace

// The package on its way into a model's cache folder: "Total.zip", then the three text files.
struct VexmorPackageDownload : DorvPartDownload
{
    VexmorPackageDownload(const QString& folder, const QString& version, const QString& note)
        : DorvPartDownload(folder, QLatin1String(kPackageFileName), QLatin1String(kVersionFileName)), version(version),
          note(note)
    {
    }

    const QString version;
    const QString note;

private:
    bool storeFiles() override;
};

// Every new file goes to a temporary name first; a failure up to the renames leaves the old cache exactly as it was.
bool VexmorPackageDownload::storeFiles()
{
    {
        QFile part;
        if (!openPart(part) || !VexmorApiClient::isUsablePackage(part)) {
            // Without an md5 an error page served with status 200 would pass as the package; cached, it would be
            // taken for the new version until an update failed on it.
            JX_CRITICAL << "the package of version" << version
                        << "is no zip holding a readable release.ini; not cached";
            return false;
        }
    }
    if (!canReplaceTarget())
        return false;

    const QString notePath = folder() + QStringLiteral("/note.txt");
    QSaveFile noteFile(notePath);
    const QByteArray noteBytes = note.toUtf8();
    if (!openCompanion(noteFile) || noteFile.write(noteBytes) != noteBytes.size()) {
        JX_CRITICAL << "can not write" << notePath << noteFile.errorString();
        return false;
    }

    const QString fileNamePath = folder() + QStringLiteral("/filename.txt");
    QSaveFile fileNameFile(fileNamePath);
    const QByteArray fileNameBytes(kPackageFileName);
    if (!openCompanion(fileNameFile) || fileNameFile.write(fileNameBytes) != fileNameBytes.size()) {
        JX_CRITICAL << "can not write" << fileNamePath << fileNameFile.errorString();
        return false;
    }

    // "version.txt" comes back last.
    if (!commitPart())
        return false;
    if (!noteFile.commit()) {
        JX_CRITICAL << "can not write" << notePath << noteFile.errorString();
        return false;
    }
    if (!fileNameFile.commit()) {
        JX_CRITICAL << "can not write" << fileNamePath << fileNameFile.errorString();
        return false;
    }

    const QString versionPath = folder() + QLatin1Char('/') + QLatin1String(kVersionFileName);
    QSaveFile versionFile(versionPath);
    const QByteArray versionBytes = version.toUtf8();
    if (!openCompanion(versionFile) || versionFile.write(versionBytes) != versionBytes.size() ||
        !versionFile.commit()) {
        JX_CRITICAL << "can not write" << versionPath << versionFile.errorString();
        return false;
    }
    return true;
}

VexmorApiClient::VexmorApiClient(VexmorApiClientDelegate* delegate)
    : m_networkAccess(new QNetworkAccessManager(this)), m_delegate(delegate)
{
    connect(m_networkAccess, &QNetworkAccessManager::finished, this, &VexmorApiClient::finishedSlot);
}

VexmorApiClient::~VexmorApiClient()
{
    dropDownload();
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
        m_storing->abandon();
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
    return DorvPartDownload::discardTarget(folder, QLatin1String(kPackageFileName), QLatin1String(kVersionFileName));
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
    m_download = std::make_shared<VexmorPackageDownload>(m_folder, m_version, m_note);
    m_downloadReply = m_networkAccess->get(DorvHttp::makeRequest(m_url, m_transferTimeout));
    DorvPartDownload::watch(m_download, m_downloadReply, this);
    return true;
}

void VexmorApiClient::handleDownloadReply(QNetworkReply* reply)
{
    const std::shared_ptr<VexmorPackageDownload> download = std::move(m_download);
    if (download && download->finish(reply)) {
        const QByteArray packageHash = download->md5Hex();
        if (!m_md5hash.isEmpty() && m_md5hash.trimmed().compare(QLatin1String(packageHash), Qt::CaseInsensitive) != 0) {
            JX_CRITICAL << "md5 of the package" << packageHash << "does not match" << m_md5hash;
        } else {
            // The delegate hears of it when the worker ends.
            m_storing = download;
            DorvPartDownload::startStore(download, [this](bool stored) { storeFinished(stored); });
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
