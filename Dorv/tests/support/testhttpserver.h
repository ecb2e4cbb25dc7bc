#ifndef TESTHTTPSERVER_H
#define TESTHTTPSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

// A small HTTP/1.1 server on 127.0.0.1 for tests and demonstrations. It serves
// canned replies by path (the query part is ignored for matching) and can
// misbehave on purpose. It runs in the thread that owns it, through the event
// loop, so a test waiting with QSignalSpy::wait keeps it serving.
// Every reply closes its connection; a path without a route gets 404.
class TestHttpServer : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        Normal,           // status line, headers, the whole body
        Stall,            // read the request and never answer
        Truncate,         // announce announcedLength bytes, send body, close
        CloseImmediately, // close the connection without a byte of answer
        StallAfterBody,   // announce announcedLength bytes, send body, then never send more nor close
        Overflow,         // announce announcedLength bytes, then send body over and over in chunks (chunked
                          // transfer) until the client closes or overflowLimit bytes went out
    };

    struct Reply
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        Behaviour behaviour = Behaviour::Normal;
        qint64 announcedLength = -1; // Truncate, StallAfterBody and Overflow
        qint64 overflowLimit = 0;    // Overflow only
    };

    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    // Listens on 127.0.0.1 on a port the system picks.
    [[nodiscard]] bool listen();
    void close();
    quint16 port() const;
    QString baseUrl() const;                  // "http://127.0.0.1:PORT"
    QString url(const QString& target) const; // baseUrl() + target

    void setRoute(const QByteArray& path, const Reply& reply);
    void setReply(const QByteArray& path, int status, const QByteArray& body,
                  const QList<QPair<QByteArray, QByteArray>>& headers = {});
    void setRedirect(const QByteArray& path, const QByteArray& location, int status = 302);
    void setStall(const QByteArray& path);
    void setTruncated(const QByteArray& path, const QByteArray& sentBody, qint64 announcedLength);
    void setCloseImmediately(const QByteArray& path);
    void setStallAfterBody(const QByteArray& path, const QByteArray& sentBody, qint64 announcedLength);
    void setOverflow(const QByteArray& path, const QByteArray& body, qint64 announcedLength, qint64 limit);
    void removeRoute(const QByteArray& path);

    // Request targets as received ("/versions/index?model=X&ver=Y"), in order.
    QList<QByteArray> requestTargets() const { return m_requestTargets; }
    int requestCount(const QByteArray& path) const;
    // Body bytes of every reply handed to the connections so far.
    qint64 sentBodyBytes() const { return m_sentBodyBytes; }

signals:
    void requestReceived(const QByteArray& target);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);
    void keepOpen(QTcpSocket* socket);
    // Sends the next chunk, or the end of an overflow that reached its limit (false).
    bool sendOverflow(QTcpSocket* socket, const Reply& reply, qint64 sent);

    QTcpServer m_server;
    QHash<QByteArray, Reply> m_routes;
    QHash<QTcpSocket*, QByteArray> m_pending; // request bytes per connection
    QList<QByteArray> m_requestTargets;
    qint64 m_sentBodyBytes = 0;
};

#endif
