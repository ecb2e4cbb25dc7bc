#ifndef VEXMORAPICLIENT_H
#define VEXMORAPICLIENT_H

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
struct VexmorPackageDownload;

class VexmorApiClientDelegate
{
public:
    virtual void onUpdateFinished(bool result) = 0;
};

// Asks the update server for the newest package of a model and keeps it in
// the model's cache folder ("Total.zip" with "note.txt", "filename.txt" and
// "version.txt"). Runs on the main thread and never blocks it: a package goes
// to a part file beside "Total.zip" as it arrives, hashed as it goes, and is
// flushed, checked and put in place by a worker thread, whose result comes
// back to the delegate on the main thread.
class VexmorApiClient : public QObject
{
    Q_OBJECT

public:
    // A transfer that moves no data for this long ends with a network error.
    static const int DefaultTransferTimeout = 30000;

    explicit VexmorApiClient(VexmorApiClientDelegate* delegate);
    // A download still arriving is dropped with its part file; a package being
    // checked is let go before it replaces the cache, and its worker takes its
    // part file away.
    ~VexmorApiClient() override;

    void queryUpdate(const QString& modelName, const QString& folder, bool beta);

    void setTransferTimeout(int milliseconds) { m_transferTimeout = milliseconds; }
    int transferTimeout() const { return m_transferTimeout; }

    // Whether the last query, or the download it started, failed: no answer,
    // a status other than 200, a malformed reply, a wrong MD5, a package that
    // is not usable, a cache that could not be written. An answer that names
    // no newer package is no failure.
    bool lastQueryFailed() const { return m_failed; }

    // The text of a cache file ("version.txt", "note.txt") up to its first
    // zero byte, as UTF-8; false when the file does not open.
    [[nodiscard]] static bool readCachedText(const QString& path, QString& text);

    // Forgets the cached package of a model folder, so that the next query
    // downloads it again: "version.txt" first, then "Total.zip". The release
    // note and the assistance data stay. False when either remains. A package
    // being replaced at that moment is not waited for: it stands once in place,
    // and is forgotten should its store fail before.
    [[nodiscard]] static bool discardPackage(const QString& folder);

    // Whether the package is a zip holding a "release.ini" that reads back with a good checksum: the first things the
    // driver needs of it. Only that entry is read; one larger than 1 MiB counts as present without being read
    // through on the main thread.
    static bool isUsablePackage(QIODevice& package);

private slots:
    void finishedSlot(QNetworkReply* reply);

private:
    void handleQueryReply(QNetworkReply* reply);
    void handleDownloadReply(QNetworkReply* reply);
    void storeFinished(bool stored);
    void dropDownload();
    void parseResult(const QVariant& result);
    [[nodiscard]] bool checkDownload();

    QNetworkAccessManager* m_networkAccess;
    QNetworkReply* m_queryReply = nullptr;
    QNetworkReply* m_downloadReply = nullptr;
    QString m_version;
    QString m_url;
    QString m_note;
    QString m_md5hash;
    QString m_folder;
    // The package arriving through the download reply, and the one its worker stores.
    std::shared_ptr<VexmorPackageDownload> m_download;
    std::shared_ptr<VexmorPackageDownload> m_storing;
    VexmorApiClientDelegate* m_delegate;
    int m_transferTimeout = DefaultTransferTimeout;
    bool m_failed = false;
};

#endif
