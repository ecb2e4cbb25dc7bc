#ifndef RERIDURUCLIENT_H
#define RERIDURUCLIENT_H

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;
struct ReriduruDownload;

class ReriduruClientDelegate
{
public:
    virtual void onReriduruFinished(bool result) = 0;
};

// Downloads the GNSS assistance data into a model's folder, with its expiry
// in "date.txt" (4 bytes, big-endian seconds since 1970 UTC). Runs on the main
// thread and never blocks it: the data goes to a part file beside its target as
// it arrives, and a worker flushes it and puts both files in place, its result
// coming back to the delegate on the main thread.
class ReriduruClient : public QObject
{
    Q_OBJECT

public:
    // "http://" host "/current_%1d.alp" for the host the build was configured
    // with; the environment variable JX_ASSIST_HOST overrides the host.
    static const QString ALP_URL;

    // A transfer that moves no data for this long ends with a network error.
    static const int DefaultTransferTimeout = 30000;

    explicit ReriduruClient(ReriduruClientDelegate* delegate);
    // Downloads still arriving go with their part files; data being stored is
    // let go before it replaces the old, and its worker takes its part file away.
    ~ReriduruClient() override;

    bool isDownloading() const { return m_downloading; }
    void download(const QString& folder, const QString& fileName, int days);

    void setTransferTimeout(int milliseconds) { m_transferTimeout = milliseconds; }
    int transferTimeout() const { return m_transferTimeout; }

    // Local midnight at the start of the day `days` after now's local date.
    static quint32 expiryAfter(int days, const QDateTime& now);
    // The expiry kept in a "date.txt"; 0 when the file is missing, unreadable or not 4 bytes long.
    [[nodiscard]] static quint32 readExpiry(const QString& datePath);

private slots:
    void finishedSlot(QNetworkReply* reply);

private:
    void storeFinished(ReriduruDownload* download, bool stored);

    QNetworkAccessManager* m_networkAccess;
    // Each download from its request until its result is reported: arriving, then stored by its worker.
    std::vector<std::shared_ptr<ReriduruDownload>> m_downloads;
    QString m_fileName;
    QString m_folder;
    int m_days = 0;
    bool m_downloading = false;
    ReriduruClientDelegate* m_delegate;
    int m_transferTimeout = DefaultTransferTimeout;
};

#endif
