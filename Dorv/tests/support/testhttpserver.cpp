/*
 * Serves canned HTTP replies on a loopback port, chosen by request path, all through the owning
 * thread's event loop. Each accepted socket gathers bytes in m_pending until the blank line that
 * ends the request head. The request line's target is then recorded and announced, and looked up
 * by path in m_routes; a miss gets a built 404. answer writes the head and then closes, keeps the
 * socket open through keepOpen, or streams chunks through sendOverflow, paced by bytesWritten. A
 * socket leaves m_pending once answered, so later bytes are ignored; close aborts every socket
 * still listed there.
 */
#include "testhttpserver.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <memory>

namespace {

// Requests with larger headers are refused rather than buffered for ever.
const int kMaxRequestHead = 64 * 1024;

// Unlisted codes get a generic phrase, so any number still gives a well-formed status line.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// For example, "/versions/index?model=X" gives "/versions/index"; a target without '?' comes back
// whole. Route lookup and requestCount both use this, so the query never affects matching or
// counting.
QByteArray pathOf(const QByteArray& target)
{
    const int query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

} // namespace

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent)
{
    connect(&m_server, &QTcpServer::newConnection, this, &TestHttpServer::onNewConnection);
}

TestHttpServer::~TestHttpServer()
{
    close();
}

bool TestHttpServer::listen()
{
    // Port 0 lets the system pick a free port; port() reads it back once listening succeeds.
    return m_server.listen(QHostAddress::LocalHost, 0);
}

void TestHttpServer::close()
{
    m_server.close();
    // The keys are copied and the hash emptied first, and each socket is detached from this object
    // before abort. That way no disconnected lambda edits m_pending while this loop runs.
    const QList<QTcpSocket*> sockets = m_pending.keys();
    m_pending.clear();
    for (QTcpSocket* socket : sockets) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

quint16 TestHttpServer::port() const
{
    return m_server.serverPort();
}

QString TestHttpServer::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

QString TestHttpServer::url(const QString& target) const
{
    return baseUrl() + target;
}

void TestHttpServer::setRoute(const QByteArray& path, const Reply& reply)
{
    // A second call for the same path replaces the earlier reply. The path must carry no query, or
    // it never matches.
    m_routes.insert(path, reply);
}

void TestHttpServer::setReply(const QByteArray& path, int status, const QByteArray& body,
                              const QList<QPair<QByteArray, QByteArray>>& headers)
{
    Reply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = headers;
    setRoute(path, reply);
}

void TestHttpServer::setRedirect(const QByteArray& path, const QByteArray& location, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers.append(qMakePair(QByteArray("Location"), location));
    // Sent with Content-Length 5, like any Normal reply.
    reply.body = "moved";
    setRoute(path, reply);
}

void TestHttpServer::setStall(const QByteArray& path)
{
    Reply reply;
    reply.behaviour = Behaviour::Stall;
    setRoute(path, reply);
}

void TestHttpServer::setTruncated(const QByteArray& path, const QByteArray& sentBody, qint64 announcedLength)
{
    Reply reply;
    reply.behaviour = Behaviour::Truncate;
    reply.body = sentBody;
    reply.announcedLength = announcedLength;
    setRoute(path, reply);
}

void TestHttpServer::setCloseImmediately(const QByteArray& path)
{
    Reply reply;
    reply.behaviour = Behaviour::CloseImmediately;
    setRoute(path, reply);
}

void TestHttpServer::setStallAfterBody(const QByteArray& path, const QByteArray& sentBody, qint64 announcedLength)
{
    Reply reply;
    reply.behaviour = Behaviour::StallAfterBody;
    reply.body = sentBody;
    reply.announcedLength = announcedLength;
    setRoute(path, reply);
}

void TestHttpServer::setOverflow(const QByteArray& path, const QByteArray& body, qint64 announcedLength, qint64 limit)
{
    Reply reply;
    reply.behaviour = Behaviour::Overflow;
    reply.body = body;
    reply.announcedLength = announcedLength;
    reply.overflowLimit = limit;
    setRoute(path, reply);
}

void TestHttpServer::removeRoute(const QByteArray& path)
{
    m_routes.remove(path);
}

int TestHttpServer::requestCount(const QByteArray& path) const
{
    // Each recorded target is compared by path alone, so "/a?x=1" and "/a?x=2" both count for
    // "/a".
    int count = 0;
    for (const QByteArray& target : m_requestTargets) {
        if (pathOf(target) == path)
            ++count;
    }
    return count;
}

void TestHttpServer::onNewConnection()
{
    // One newConnection signal may stand for several queued connections, so all of them are
    // drained.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        m_pending.insert(socket, QByteArray());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_pending.remove(socket);
            socket->deleteLater();
        });
    }
}

void TestHttpServer::onReadyRead(QTcpSocket* socket)
{
    auto pending = m_pending.find(socket);
    if (pending == m_pending.end())
        return; // already answered: further bytes are not another request
    pending->append(socket->readAll());

    const int headEnd = pending->indexOf("\r\n\r\n");
    if (headEnd < 0) {
        // A head with no blank line after 64 KiB is dropped rather than kept growing.
        if (pending->size() > kMaxRequestHead)
            socket->abort();
        return;
    }

    const QByteArray requestLine = pending->left(pending->indexOf("\r\n"));
    // Erasing the entry before answering is what makes later bytes on this socket return early
    // above.
    m_pending.erase(pending);
    const QList<QByteArray> parts = requestLine.split(' ');
    // A request line with fewer than two fields records an empty target, which gets the 404 unless
    // "" has a route.
    const QByteArray target = parts.size() >= 2 ? parts.at(1) : QByteArray();
    m_requestTargets.append(target);
    emit requestReceived(target);

    const auto route = m_routes.constFind(pathOf(target));
    if (route == m_routes.constEnd()) {
        Reply notFound;
        notFound.status = 404;
        notFound.body = "not found";
        answer(socket, notFound);
        return;
    }
    answer(socket, *route);
}

void TestHttpServer::keepOpen(QTcpSocket* socket)
{
    // Kept open until the client gives up or the server closes.
    m_pending.insert(socket, QByteArray());
    socket->disconnect(this);
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        m_pending.remove(socket);
        socket->deleteLater();
    });
}

void TestHttpServer::answer(QTcpSocket* socket, const Reply& reply)
{
    switch (reply.behaviour) {
    case Behaviour::Stall: keepOpen(socket); return;
    case Behaviour::CloseImmediately: socket->disconnectFromHost(); return;
    case Behaviour::Normal:
    case Behaviour::Truncate:
    case Behaviour::StallAfterBody:
    case Behaviour::Overflow: break;
    }

    // For example, setTruncated("/a", "abc", 10) announces 10 bytes, sends 3 and closes.
    const qint64 announced = reply.behaviour == Behaviour::Normal ? reply.body.size() : reply.announcedLength;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Length: " + QByteArray::number(announced) + "\r\n";
    if (reply.behaviour == Behaviour::Overflow)
        head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n";
    for (const auto& header : reply.headers)
        head += header.first + ": " + header.second + "\r\n";
    head += "\r\n";
    socket->write(head);
    if (reply.behaviour == Behaviour::Overflow) {
        // A chunk whenever the last one has left, so that what goes out is what the client takes.
        auto sent = std::make_shared<qint64>(0);
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket, reply, sent] {
            // A new chunk goes out only once the buffer has drained. With a 100-byte body and a
            // limit of 250, sent goes 0, 100, 200 with a chunk each; at 300 only the terminator is
            // sent.
            if (*sent < 0 || socket->bytesToWrite() > 0)
                return;
            *sent += reply.body.size();
            if (!sendOverflow(socket, reply, *sent))
                *sent = -1;
        });
        if (!sendOverflow(socket, reply, 0))
            *sent = -1;
        return;
    }
    socket->write(reply.body);
    // Counts bytes handed to the socket, not bytes the client has read.
    m_sentBodyBytes += reply.body.size();
    if (reply.behaviour == Behaviour::StallAfterBody) {
        keepOpen(socket);
        return;
    }
    // disconnectFromHost closes only after the buffered bytes are written.
    socket->disconnectFromHost(); // after the bytes written so far
}

bool TestHttpServer::sendOverflow(QTcpSocket* socket, const Reply& reply, qint64 sent)
{
    // The limit is checked against bytes already sent, so a limit of 0 sends the terminator alone.
    if (sent >= reply.overflowLimit) {
        socket->write("0\r\n\r\n");
        socket->disconnectFromHost();
        return false;
    }
    // Chunked framing: the size in hex, CRLF, the data, then CRLF.
    socket->write(QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body + "\r\n");
    m_sentBodyBytes += reply.body.size();
    return true;
}
