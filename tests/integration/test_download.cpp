/*
 * Runs Download::load against local paths, successful fetches and failures, each a data-driven
 * test whose rows give the input and the expected path, name or error line. initTestCase fills the
 * routes that the later tests request. Each test points TMPDIR at a directory of its choice before
 * it creates the Download, then looks at what is there while the object lives and after it has
 * gone. Standard output and standard error are captured where the progress counter or an error
 * line is expected.
 */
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
        // document_of_size pads but never cuts, so a builder whose output outgrew 2048 bytes is
        // noticed here, before the progress text and the body comparisons depend on it.
        QCOMPARE(document.size(), 2048);
        not_a_directory = test_support::scratch_dir() + "/download-not-a-directory";
        // Opening for writing is enough to create the empty file that stands where a directory
        // would be needed.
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
        // Two hops: /hop.pdf leads to /old.pdf by an absolute URL, and that to /papers/a.pdf by a
        // path alone, so both forms of Location are followed.
        server.route(
            "/hop.pdf",
            {302, "Found", "Location: " + server.url("/old.pdf").toLatin1() + "\r\n", "moved\n"});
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
    // asked for, holds the body, and goes with the Download object.
    void fetch_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/papers/a.pdf"
                               << "a.pdf";
        QTest::newRow("redirect") << "/old.pdf"
                                  << "old.pdf";
        QTest::newRow("two redirects") << "/hop.pdf"
                                       << "hop.pdf";
        QTest::newRow("encoded blank") << "/dir/my%20paper.pdf"
                                       << "my paper.pdf";
        // The decoded name would be a/b.pdf, which cannot be one file name; an underscore is
        // expected for the slash.
        QTest::newRow("encoded slash") << "/dir/a%2Fb.pdf"
                                       << "a_b.pdf";
        // The expected file name is then just the dot and the six random characters.
        QTest::newRow("no last component") << "/dir/"
                                           << "";
    }

    void fetch() {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QTemporaryDir tmp;
        QString file;
        {
            // Declared first and so destroyed last: TMPDIR still points at the test's directory
            // when the Download goes and removes its file.
            ScopedTempDir scoped(tmp.path());
            Download download;
            CoutCapture progress;
            file = download.load(server.url(path));
            const std::string printed = progress.str();
            // 2048 bytes are 2.0 KB. Only the end of the output is compared, since the counts
            // printed before it depend on how the body arrives in pieces.
            const std::string last = "2.0/2.0KB downloaded\r";
            // The length is tested first: with a shorter text the unsigned subtraction would wrap
            // and compare() would throw.
            QVERIFY2(printed.size() >= last.size() &&
                         printed.compare(printed.size() - last.size(), last.size(), last) == 0,
                     printed.c_str());
            // For /papers/a.pdf this accepts a path such as TMP/a.pdf.x7Qb2K. Redirect rows expect
            // the name of the URL asked for, so /hop.pdf gives hop.pdf and not a.pdf.
            const QRegularExpression pattern(
                "^" + QRegularExpression::escape(QDir(tmp.path()).absolutePath() + "/" + name) +
                "\\.[A-Za-z0-9]{6}$");
            QVERIFY2(pattern.match(file).hasMatch(), qPrintable(file));
            QCOMPARE(entries(tmp.path()), QStringList{QFileInfo(file).fileName()});
            QCOMPARE(read_all(file), document);
            std::unique_ptr<Poppler::Document> pdf(Poppler::Document::load(file));
            QVERIFY(pdf && pdf->numPages() == 1);
        }
        // The Download went with the block above, and its file must have gone with it.
        QVERIFY(!QFile::exists(file));
        QVERIFY(entries(tmp.path()).isEmpty());
    }

    void failure_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("temp_dir");  // empty: a fresh one of the test
        QTest::addColumn<QString>("error");     // a regular expression for the whole line
        QTest::newRow("not found")
            << server.url("/missing.pdf") << QString()
            << "^Error transferring " + QRegularExpression::escape(server.url("/missing.pdf")) +
                   " - server replied: Not Found$";
        QTest::newRow("redirect not followed")
            << server.url("/choices.pdf") << QString()
            << "^Error transferring " + QRegularExpression::escape(server.url("/choices.pdf")) +
                   " - server replied: Multiple Choices$";
        // The port is picked while the rows are built, shortly before the test connects to it.
        QTest::newRow("closed port")
            << "http://127.0.0.1:" + QString::number(closed_port()) + "/a.pdf" << QString()
            << "^Connection refused$";
        QTest::newRow("temporary directory missing")
            << server.url("/papers/a.pdf") << "/nonexistent/morvalen-tmp"
            << "^failed to write a\\.pdf: no temporary directory$";
        // \S* leaves room for whatever suffix the temporary name carries in the message.
        QTest::newRow("temporary directory is a file")
            << server.url("/papers/a.pdf") << not_a_directory
            << "^failed to write " + QRegularExpression::escape(not_a_directory) +
                   "/a\\.pdf\\S*: Not a directory$";
    }

    void failure() {
        QFETCH(QString, url);
        QFETCH(QString, temp_dir);
        QFETCH(QString, error);
        QTemporaryDir tmp;
        const QString dir = temp_dir.isEmpty() ? tmp.path() : temp_dir;
        // Not null to begin with, so the isNull() check below can only pass on what load()
        // returned.
        QString file = "not called";
        // The Download is created and destroyed inside the captured call, so a line printed by its
        // destructor would count too.
        const QByteArray printed = capture_stderr([&] {
            ScopedTempDir scoped(dir);
            Download download;
            CoutCapture progress;
            file = download.load(url);
        });
        QVERIFY(file.isNull());
        // Empty parts are skipped, which hides whether the line was ended; the endsWith check
        // below covers that.
        const QStringList lines = QString::fromUtf8(printed).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.size() == 1 && QRegularExpression(error).match(lines.first()).hasMatch(),
                 printed.constData());
        QVERIFY(printed.endsWith('\n'));
        // Says something for the rows without a temp_dir of their own; in the others `tmp` is not
        // the directory used.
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
