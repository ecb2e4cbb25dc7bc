#ifndef HTTPREPLY_H
#define HTTPREPLY_H

// What the updater's two HTTP clients share about requests and replies.

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include "jxlog.h"

namespace DorvHttp {

// Redirects are not followed, as the servers never relied on it; a stalled
// transfer ends with a network error after transferTimeout milliseconds.
// Bodies come as they are stored: a compressed one would be inflated whole in
// memory by the network layer, a few hundred kilobytes to any size, and its
// announced length would bound nothing. Asked for so, the network layer hands
// over the bytes as sent, whatever encoding a server claims.
inline QNetworkRequest makeRequest(const QString& address, int transferTimeout)
{
    QNetworkRequest request{QUrl(address)};
    request.setTransferTimeout(transferTimeout);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

// Whether a finished reply ended without a network error and with status 200.
[[nodiscard]] inline bool isAnswered(QNetworkReply* reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        JX_CRITICAL << "http error=" << int(reply->error());
        return false;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        JX_CRITICAL << "http status=" << status;
        return false;
    }
    return true;
}

// The body length a reply announced, or -1. The bytes read are the bytes sent (makeRequest), so the announced
// length counts them whatever encoding the reply claims.
inline qint64 announcedLength(QNetworkReply* reply)
{
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return announced.isValid() ? announced.toLongLong() : -1;
}

// Whether a body of size bytes is the whole of what the reply announced.
[[nodiscard]] inline bool hasAnnouncedLength(QNetworkReply* reply, qint64 size)
{
    const qint64 announced = announcedLength(reply);
    if (announced >= 0 && announced != size) {
        JX_CRITICAL << "incomplete reply:" << size << "of" << announced << "bytes";
        return false;
    }
    return true;
}

// A reply counts only when it ended without a network error, with status 200
// and with every byte it announced.
[[nodiscard]] inline bool readCompleteReply(QNetworkReply* reply, QByteArray& body)
{
    if (!isAnswered(reply))
        return false;
    body = reply->readAll();
    return hasAnnouncedLength(reply, body.size());
}

} // namespace DorvHttp

#endif
