/*
 * Serves canned replies looked up by request target. Each socket carries its own progress in the
 * dynamic properties "buffer" and "answered", so answer() can run again on every readyRead. Routes
 * are read once the head is complete, so they must be set before then.
 */
#include "HttpServer.h"

#include <QTcpSocket>

HttpServer::HttpServer() {
    listen(QHostAddress::LocalHost);
    connect(this, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several pending connections, so the queue is drained.
        while (QTcpSocket *socket = nextPendingConnection()) {
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

QString HttpServer::url(const QString &path) const {
    return QString("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void HttpServer::answer(QTcpSocket *socket) {
    // Nothing is answered before the whole head is there; the requests under
    // test carry no body.
    if (socket->property("answered").toBool()) {
        return;
    }
    QByteArray buffered = socket->property("buffer").toByteArray() + socket->readAll();
    socket->setProperty("buffer", buffered);
    if (!buffered.contains("\r\n\r\n")) {
        return;
    }
    const QList<QByteArray> request_line = buffered.left(buffered.indexOf("\r\n")).split(' ');
    // value() yields an empty target for a malformed request line, which then normally ends as a
    // 404.
    const QByteArray target = request_line.value(1);
    received << QString::fromLatin1(target);

    Reply reply;
    // The target is matched still percent-encoded: "/dir/a%2Fb.pdf" needs a route spelled that
    // way.
    if (routes.contains(target)) {
        reply = routes.value(target);
    } else {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.body = "no such document\n";
    }
    // Stays empty for Length::none, so only the closing connection marks the body's end.
    QByteArray length;
    if (reply.length == Reply::Length::body) {
        length = "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    } else if (reply.length == Reply::Length::declared) {
        length = "Content-Length: " + QByteArray::number(reply.declared_length) + "\r\n";
    }
    QByteArray response = "HTTP/1.1 " + QByteArray::number(reply.status) + " " + reply.reason +
                          "\r\n" + length + "Connection: close\r\n" + reply.headers + "\r\n" +
                          reply.body;
    socket->setProperty("answered", true);
    socket->write(response);
    switch (reply.end) {
        case Reply::End::close:
            // Closes only after the pending bytes are written.
            socket->disconnectFromHost();
            break;
        case Reply::End::stall:
            break;
        case Reply::End::endless:
            // Refilled as the client reads, so the server's own memory stays
            // bounded too.
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, body = reply.body] {
                // With a 64 KiB body, refilling starts below 256 KiB pending, keeping the queue
                // under 320 KiB.
                if (socket->bytesToWrite() < 4 * body.size()) {
                    socket->write(body);
                }
            });
            break;
    }
}
