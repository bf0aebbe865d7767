#include "integration/Download.h"

#include "HttpServer.h"
#include "fixtures.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <poppler-qt5.h>

#include <sys/resource.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <sstream>

namespace {

using test_support::capture_stderr;

// A file that cannot be opened reads as empty, which fails the comparison with the 2048-byte
// document.
QByteArray read_all(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points the system temporary directory at a directory of the test while it
// lives, so that what a download leaves behind can be seen.
class ScopedTempDir {
public:
    // Both members are read before the body overwrites the variable. `had` tells an unset TMPDIR
    // from one set to an empty text, so that the destructor restores exactly what was there.
    explicit ScopedTempDir(const QString &path)
        : old(qgetenv("TMPDIR")), had(qEnvironmentVariableIsSet("TMPDIR")) {
        qputenv("TMPDIR", path.toLocal8Bit());
    }
    ~ScopedTempDir() {
        if (had) {
            qputenv("TMPDIR", old);
        } else {
            qunsetenv("TMPDIR");
        }
    }

private:
    QByteArray old;
    bool had;
};

// What the progress counter prints while it lives, kept off the test's own
// output.
class CoutCapture {
public:
    // `text` is declared before `old`, so its buffer exists when std::cout is switched to it. The
    // destructor must switch back before `text` goes, or std::cout would write into a dead buffer.
    CoutCapture() : old(std::cout.rdbuf(text.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(old); }
    std::string str() const { return text.str(); }

private:
    std::ostringstream text;
    std::streambuf *old;
};

// A soft limit on the size of the files this process writes while it lives;
// writing beyond it fails with EFBIG instead of raising SIGXFSZ.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = old_limit;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
    }

private:
    rlimit old_limit{};
    void (*old_handler)(int);
};

// Hidden entries count as well: a download from a URL without a last component gets a name that
// starts with a dot.
QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                               QDir::NoDotAndDotDot);
}

}  // namespace

// Download in this process against a real HTTP server on 127.0.0.1, which
// answers from the local loop the download runs.
class TestDownload : public QObject {
    Q_OBJECT

    HttpServer server;
    QByteArray document;
    QString not_a_directory;

private slots:
    void initTestCase() {
        QVERIFY(server.isListening());
        document = integration_fixtures::document_of_size(2048);
        QCOMPARE(document.size(), 2048);
        not_a_directory = test_support::scratch_dir() + "/download-not-a-directory";
        QFile blocker(not_a_directory);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        server.route("/papers/a.pdf", {200, "OK", {}, document});
        server.route("/dir/a%2Fb.pdf", {200, "OK", {}, document});
        server.route("/dir/my%20paper.pdf", {200, "OK", {}, document});
        server.route("/dir/", {200, "OK", {}, document});
        server.route("/" + QByteArray(300, 'n') + ".pdf", {200, "OK", {}, document});
        // Qt follows none of the choices; the page is not the document.
        server.route("/choices.pdf", {300, "Multiple Choices", {}, "a.pdf or b.pdf?\n"});
        server.route("/old.pdf",
                     {301, "Moved Permanently", "Location: /papers/a.pdf\r\n", "moved\n"});
        server.route(
            "/hop.pdf",
            {302, "Found", "Location: " + server.url("/old.pdf").toLatin1() + "\r\n", "moved\n"});
        using End = HttpServer::Reply::End;
        using Length = HttpServer::Reply::Length;
        server.route("/unsized/b.pdf", {200, "OK", {}, document, End::close, Length::none, 0});
        server.route("/moved/b.pdf",
                     {301, "Moved Permanently", "Location: /unsized/b.pdf\r\n", "moved\n"});
        // Half of the declared body, then silence with the connection open.
        server.route(
            "/stalled.pdf",
            {200, "OK", {}, document.left(1024), End::stall, Length::declared, document.size()});
        server.route("/stalled-unsized.pdf",
                     {200, "OK", {}, document.left(1024), End::stall, Length::none, 0});
        server.route(
            "/huge.pdf",
            {200, "OK", {}, document.left(1024), End::stall, Length::declared, 1000000000000000LL});
        server.route("/endless.pdf",
                     {200, "OK", {}, QByteArray(64 * 1024, 'x'), End::endless, Length::none, 0});
    }

    // Local documents are returned as they are; nothing is fetched or written.
    void local_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("path");
        // Only the file URL is decoded, %20 to a blank; the plain paths must come back unchanged,
        // blank included.
        QTest::newRow("file URL") << "file:///srv/docs/my%20paper.pdf"
                                  << "/srv/docs/my paper.pdf";
        QTest::newRow("plain relative path") << "docs/a.pdf"
                                             << "docs/a.pdf";
        QTest::newRow("plain absolute path") << "/srv/docs/a b.pdf"
                                             << "/srv/docs/a b.pdf";
    }

    void local() {
        QFETCH(QString, url);
        QFETCH(QString, path);
        QTemporaryDir tmp;
        // The server is shared by all tests and its list keeps growing, so the count is compared
        // with the one before the load, not with zero.
        const int requests = server.requests().size();
        {
            ScopedTempDir scoped(tmp.path());
            Download download;
            QCOMPARE(download.load(url), path);
            QVERIFY(entries(tmp.path()).isEmpty());
        }
        QCOMPARE(server.requests().size(), requests);
    }

    // The temporary file is named after the last path component of the URL
    // the document came from, after any redirect, holds the body, and goes
    // with the Download object. The counter ends at the full size, or at
    // what arrived when the server declares no length.
    void fetch_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("counter");
        const QString sized = "2.0/2.0KB downloaded\r";
        QTest::newRow("plain") << "/papers/a.pdf"
                               << "a.pdf" << sized;
        QTest::newRow("redirect") << "/old.pdf"
                                  << "a.pdf" << sized;
        QTest::newRow("two redirects") << "/hop.pdf"
                                       << "a.pdf" << sized;
        QTest::newRow("encoded blank") << "/dir/my%20paper.pdf"
                                       << "my paper.pdf" << sized;
        QTest::newRow("encoded slash") << "/dir/a%2Fb.pdf"
                                       << "a_b.pdf" << sized;
        QTest::newRow("no last component") << "/dir/"
                                           << "" << sized;
        QTest::newRow("no Content-Length") << "/unsized/b.pdf"
                                           << "b.pdf"
                                           << "2.0KB downloaded\r";
        QTest::newRow("redirect to no Content-Length") << "/moved/b.pdf"
                                                       << "b.pdf"
                                                       << "2.0KB downloaded\r";
    }

    void fetch() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(QString, counter);
        QTemporaryDir tmp;
        QString file;
        {
            ScopedTempDir scoped(tmp.path());
            Download download;
            CoutCapture progress;
            file = download.load(server.url(path));
            const std::string printed = progress.str();
            const std::string last = counter.toStdString();
            QVERIFY2(printed.size() >= last.size() &&
                         printed.compare(printed.size() - last.size(), last.size(), last) == 0,
                     printed.c_str());
            const QRegularExpression pattern(
                "^" + QRegularExpression::escape(QDir(tmp.path()).absolutePath() + "/" + name) +
                "\\.[A-Za-z0-9]{6}$");
            QVERIFY2(pattern.match(file).hasMatch(), qPrintable(file));
            QCOMPARE(entries(tmp.path()), QStringList{QFileInfo(file).fileName()});
            QCOMPARE(read_all(file), document);
            std::unique_ptr<Poppler::Document> pdf(Poppler::Document::load(file));
            QVERIFY(pdf && pdf->numPages() == 1);
        }
        QVERIFY(!QFile::exists(file));
        QVERIFY(entries(tmp.path()).isEmpty());
    }

    void failure_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("temp_dir");  // empty: a fresh one of the test
        QTest::addColumn<QString>("error");     // a regular expression for the whole line
        QTest::addColumn<int>("stall_seconds");
        QTest::addColumn<int>("file_limit");  // bytes; 0: none
        const int stall = Download::default_stall_seconds;
        QTest::newRow("not found")
            << server.url("/missing.pdf") << QString()
            << "^Error transferring " + QRegularExpression::escape(server.url("/missing.pdf")) +
                   " - server replied: Not Found$"
            << stall << 0;
        QTest::newRow("redirect not followed")
            << server.url("/choices.pdf") << QString()
            << "^Error transferring " + QRegularExpression::escape(server.url("/choices.pdf")) +
                   " - server replied: Multiple Choices$"
            << stall << 0;
        QTest::newRow("closed port")
            << "http://127.0.0.1:" + QString::number(closed_port()) + "/a.pdf" << QString()
            << "^Connection refused$" << stall << 0;
        QTest::newRow("temporary directory missing")
            << server.url("/papers/a.pdf") << "/nonexistent/morvalen-tmp"
            << "^failed to write a\\.pdf: no temporary directory$" << stall << 0;
        QTest::newRow("temporary directory is a file")
            << server.url("/papers/a.pdf") << not_a_directory
            << "^failed to write " + QRegularExpression::escape(not_a_directory) +
                   "/a\\.pdf\\S*: Not a directory$"
            << stall << 0;
        QTest::newRow("stalled half way") << server.url("/stalled.pdf") << QString()
                                          << "^download failed: no data for 1 s$" << 1 << 0;
        QTest::newRow("stalled without Content-Length")
            << server.url("/stalled-unsized.pdf") << QString()
            << "^download failed: no data for 2 s$" << 2 << 0;
        // Refused on the header alone: the body is a stall that would end
        // the download with another message.
        QTest::newRow("Content-Length beyond the free space")
            << server.url("/huge.pdf") << QString()
            << "^download failed: 1000000000000000 bytes do not fit in .+ \\(\\d+ bytes free\\)$"
            << stall << 0;
        // Held in memory whole, the body would never reach the limit.
        QTest::newRow("endless body to a full file")
            << server.url("/endless.pdf") << QString()
            << "^failed to write .+/endless\\.pdf\\.[A-Za-z0-9]{6}: File too large$" << stall
            << 4 * 1024 * 1024;
    }

    void failure() {
        QFETCH(QString, url);
        QFETCH(QString, temp_dir);
        QFETCH(QString, error);
        QFETCH(int, stall_seconds);
        QFETCH(int, file_limit);
        QTemporaryDir tmp;
        const QString dir = temp_dir.isEmpty() ? tmp.path() : temp_dir;
        QString file = "not called";
        const QByteArray printed = capture_stderr([&] {
            ScopedTempDir scoped(dir);
            Download download(stall_seconds);
            CoutCapture progress;
            std::unique_ptr<ScopedFileSizeLimit> limit;
            if (file_limit > 0) {
                limit = std::make_unique<ScopedFileSizeLimit>(rlim_t(file_limit));
            }
            file = download.load(url);
        });
        QVERIFY(file.isNull());
        const QStringList lines = QString::fromUtf8(printed).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 && QRegularExpression(error).match(lines.first()).hasMatch(),
                 printed.constData());
        QVERIFY(printed.endsWith('\n'));
        QVERIFY(entries(tmp.path()).isEmpty());
    }

private:
    // A port nothing listens on: taken from the system, then given back.
    static quint16 closed_port() {
        QTcpServer probe;
        // No port is given, so the system chooses a free one. It is read while the probe still
        // listens; the probe's destructor then closes it, and connecting is refused.
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }
};

MORVALEN_TEST(TestDownload)

#include "test_download.moc"
