#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <QTcpServer>

// A real HTTP/1.1 server on 127.0.0.1 for the download tests, served from
// the event loop of the test's thread: anything that spins the loop (a local
// loop inside the code under test, QTRY, waiting for a child process) lets
// it answer. One reply per connection, then the connection is closed
// unless the reply says it stalls or never ends.
class HttpServer : public QTcpServer {
    Q_OBJECT

public:
    struct Reply {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray headers;  // extra header lines, each ended by "\r\n"
        QByteArray body;
        // How the reply ends after the body: the connection closed, kept
        // open with nothing more sent, or the body sent again and again.
        enum class End { close, stall, endless };
        End end = End::close;
        // The Content-Length header: the body's size, none at all, or a
        // declared length of its own.
        enum class Length { body, none, declared };
        Length length = Length::body;
        qint64 declared_length = 0;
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
