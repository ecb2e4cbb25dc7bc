#include "reriduruclient.h"

#include <QDataStream>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

#include <algorithm>

#include "httpreply.h"
#include "jxlog.h"
#include "partdownload.h"

#ifndef JX_ASSIST_HOST
#define JX_ASSIST_HOST "assist.reriduru.example"
#endif

namespace {

// The host may be configured with or without its "http://".
QString alpUrlForHost(QString host)
{
    if (host.startsWith(QLatin1String("http://")))
        host.remove(0, int(qstrlen("http://")));
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    return QStringLiteral("http://") + host + QStringLiteral("/current_%1d.alp");
}

} // namespace

// The assistance data on its way into a model's folder: the data file, then "date.txt".
struct ReriduruDownload : DorvPartDownload
{
    ReriduruDownload(const QString& folder, const QString& fileName)
        : DorvPartDownload(folder, fileName, QStringLiteral("date.txt"))
    {
    }

    // Main thread: the reply it arrives through, until that finished.
    QNetworkReply* reply = nullptr;
    // Set on the main thread as the reply is handled.
    quint32 expiry = 0;

private:
    bool storeFiles() override;
};

bool ReriduruDownload::storeFiles()
{
    if (!canReplaceTarget())
        return false;

    // The date goes to a temporary name first: up to the data's rename a failure keeps the old data and its expiry.
    QByteArray expiryBytes;
    QDataStream stream(&expiryBytes, QIODevice::WriteOnly);
    stream << expiry;
    const QString datePath = folder() + QStringLiteral("/date.txt");
    QSaveFile dateFile(datePath);
    if (!openCompanion(dateFile) || dateFile.write(expiryBytes) != expiryBytes.size()) {
        JX_CRITICAL << dateFile.errorString();
        return false;
    }

    // Without "date.txt" the cached data counts as stale: it comes back only once the data is in place.
    if (!commitPart())
        return false;
    if (!dateFile.commit()) {
        JX_CRITICAL << dateFile.errorString();
        return false;
    }
    return true;
}

const QString ReriduruClient::ALP_URL = alpUrlForHost(QString::fromUtf8(JX_ASSIST_HOST));

ReriduruClient::ReriduruClient(ReriduruClientDelegate* delegate)
    : m_networkAccess(new QNetworkAccessManager(this)), m_delegate(delegate)
{
    connect(m_networkAccess, &QNetworkAccessManager::finished, this, &ReriduruClient::finishedSlot);
}

ReriduruClient::~ReriduruClient()
{
    disconnect(m_networkAccess, nullptr, this, nullptr);
    for (const std::shared_ptr<ReriduruDownload>& download : m_downloads) {
        download->abandon();
        if (download->reply)
            download->reply->abort();
    }
    m_downloads.clear();
}

quint32 ReriduruClient::expiryAfter(int days, const QDateTime& now)
{
    // The day's first local time: midnight, or later where the clock skips it.
    const QDateTime midnight = now.toLocalTime().date().addDays(days).startOfDay(Qt::LocalTime);
    return quint32(midnight.toSecsSinceEpoch());
}

quint32 ReriduruClient::readExpiry(const QString& datePath)
{
    quint32 expiry = 0;
    QFile file(datePath);
    if (file.open(QIODevice::ReadOnly) && file.size() == 4) {
        QDataStream stream(&file);
        stream >> expiry;
    }
    return expiry;
}

void ReriduruClient::download(const QString& folder, const QString& fileName, int days)
{
    m_downloading = true;
    m_folder = folder;
    m_fileName = fileName;
    m_days = days;

    const QByteArray hostOverride = qgetenv("JX_ASSIST_HOST");
    const QString pattern = hostOverride.isEmpty() ? ALP_URL : alpUrlForHost(QString::fromUtf8(hostOverride));
    const QString address = pattern.arg(days);
    JX_DEBUG << QString(QStringLiteral("alp url=") + address);

    const auto download = std::make_shared<ReriduruDownload>(folder, fileName);
    download->reply = m_networkAccess->get(DorvHttp::makeRequest(address, m_transferTimeout));
    DorvPartDownload::watch(download, download->reply, this);
    m_downloads.push_back(download);
}

void ReriduruClient::finishedSlot(QNetworkReply* reply)
{
    reply->deleteLater();
    const auto found = std::find_if(m_downloads.begin(), m_downloads.end(),
                                    [reply](const std::shared_ptr<ReriduruDownload>& d) { return d->reply == reply; });
    if (found == m_downloads.end())
        return;
    const std::shared_ptr<ReriduruDownload> download = *found;
    download->reply = nullptr;
    if (!download->finish(reply)) {
        storeFinished(download.get(), false);
        return;
    }
    download->expiry = expiryAfter(m_days, QDateTime::currentDateTime());
    // The delegate hears of it when the worker ends.
    ReriduruDownload* const stored = download.get();
    DorvPartDownload::startStore(download, [this, stored](bool result) { storeFinished(stored, result); });
}

// Runs on the main thread when a download ends, with its store or without.
void ReriduruClient::storeFinished(ReriduruDownload* download, bool stored)
{
    download->discardPart();
    m_downloads.erase(
        std::remove_if(m_downloads.begin(), m_downloads.end(),
                       [download](const std::shared_ptr<ReriduruDownload>& d) { return d.get() == download; }),
        m_downloads.end());
    m_downloading = false;
    if (m_delegate)
        m_delegate->onReriduruFinished(stored);
}
