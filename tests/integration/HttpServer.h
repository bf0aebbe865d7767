#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTcpServer>

// A real HTTP/1.1 server on 127.0.0.1 for the download tests, served from
// the event loop of the test's thread: anything that spins the loop (a local
// loop inside the code under test, QTRY, waiting for a child process) lets
// it answer. One reply per connection, then the connection is closed.
class HttpServer : public QTcpServer {
    Q_OBJECT

public:
    struct Reply {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray headers;  // extra header lines, each ended by "\r\n"
        QByteArray body;
    };

    HttpServer();

    void route(const QByteArray &path, const Reply &reply) { routes[path] = reply; }
    // "http://127.0.0.1:PORT" + path
    QString url(const QString &path) const;
    // The request targets received so far, in order.
    const QStringList &requests() const { return received; }

private:
    void answer(QTcpSocket *socket);

    QMap<QByteArray, Reply> routes;
    QStringList received;
};
