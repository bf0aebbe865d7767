#include "../view/ViewFixture.h"
#include "FifoGuard.h"
#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include "document/RenderSettings.h"
#include "document/ResourceManager.h"
#include "document/open_pdf.h"
#include "document/open_regular_file.h"
#include "document/pdf_password.h"

#include <QDir>
#include <QFile>
#include <QtTest>

#include <poppler-qt5.h>

#include <memory>

#include <unistd.h>

// Documents a careless or hostile user may hand over: long passwords, files
// that are not regular files, names that are not UTF-8.
class TestHostileFiles : public QObject {
    Q_OBJECT

    QString numbered;     // three pages
    QString locked;       // needs "user"
    QString long_locked;  // needs the first 127 bytes of long_password

    // The alphabet over and over, 150 bytes in all. Being plain ASCII, it has the same bytes in
    // Latin-1 and UTF-8, so it can pass through a QString unchanged.
    static QByteArray long_password() {
        QByteArray password;
        for (int i = 0; i < 150; ++i) {
            password += char('a' + i % 26);
        }
        return password;
    }

    QString dir() const { return test_support::scratch_dir() + "/hostile"; }

private slots:
    void initTestCase() {
        // The directory has to exist before the first write, whose relative name
        // "hostile/numbered.pdf" leads into it.
        QVERIFY(QDir().mkpath(dir()));
        numbered = fixtures::write(PdfBuilder::numbered(3), "hostile/numbered.pdf");
        QVERIFY(!numbered.isEmpty());
        // Both locked copies are made from the plain file, so that one must be written first.
        locked = PdfBuilder::make_locked_copy(numbered, dir() + "/locked.pdf", "user", "owner");
        QVERIFY(!locked.isEmpty());
        // A conforming writer keeps only the first 127 bytes of an AES-256
        // password, so this is the file a 150-byte password makes. (qpdf
        // 11.3, given the whole of it, writes a file that nothing opens, not
        // even qpdf.)
        long_locked =
            PdfBuilder::make_locked_copy(numbered, dir() + "/long_locked.pdf",
                                         QString::fromLatin1(long_password().left(127)), "owner");
        QVERIFY(!long_locked.isEmpty());
    }

    void password_bytes_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("handed");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("short") << 10 << 10;
        QTest::newRow("127") << 127 << 127;
        QTest::newRow("128") << 128 << 127;
        QTest::newRow("2000") << 2000 << 127;
    }

    // Up to 127 bytes pass unchanged and longer input is cut: 128 bytes must come back as the
    // first 127.
    void password_bytes() {
        QFETCH(int, length);
        QFETCH(int, handed);
        const QByteArray password = QByteArray(length, 'p') + "tail";
        QCOMPARE(pdf_password(password.left(length)), password.left(handed));
    }

    // Poppler 22.12 smashes its stack on an AES-256 password of 180 bytes and
    // more; the manager hands it what the standard reads.
    void long_passwords_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<bool>("unlocked");
        QTest::newRow("200 bytes, wrong") << "locked" << QByteArray(200, 'a') << false;
        QTest::newRow("2000 bytes, wrong") << "locked" << QByteArray(2000, 'a') << false;
        // Cut to 127 bytes this is still "user" and 123 times 'a', so it must not unlock the file.
        QTest::newRow("right one, 200 bytes on") << "locked"
                                                 << "user" + QByteArray(196, 'a') << false;
        // Cut to 127 bytes this is the very password the file was locked with. The row with 126
        // bytes shows that the last of them counts.
        QTest::newRow("150 bytes") << "long_locked" << long_password() << true;
        QTest::newRow("its first 127") << "long_locked" << long_password().left(127) << true;
        QTest::newRow("its first 126") << "long_locked" << long_password().left(126) << false;
    }

    void long_passwords() {
        QFETCH(QString, file);
        QFETCH(QByteArray, password);
        QFETCH(bool, unlocked);
        // Rows name the file by a tag; a tag other than "locked" selects long_locked.
        const QString path = file == "locked" ? locked : long_locked;
        ResourceManager res(path);
        QVERIFY(res.is_locked());
        // The same manager is loaded a second time, now with the password, after it has come up
        // locked without one.
        res.load(path, password);
        // Valid and locked are separate states: after a wrong password the document stays valid
        // but locked, and counts no pages.
        QVERIFY(res.is_valid());
        QCOMPARE(!res.is_locked(), unlocked);
        QCOMPARE(res.get_page_count(), unlocked ? 3 : 0);
    }

    void only_regular_files_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("opens");
        QTest::newRow("regular file") << "regular" << true;
        QTest::newRow("symbolic link to one") << "link" << true;
        QTest::newRow("FIFO") << "fifo" << false;
        QTest::newRow("symbolic link to a FIFO") << "link to fifo" << false;
        QTest::newRow("directory") << "directory" << false;
        QTest::newRow("character device") << "device" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("empty name") << "empty" << false;
    }

    void only_regular_files() {
        QFETCH(QString, kind);
        QFETCH(bool, opens);
        const QString fifo = dir() + "/guarded.fifo";
        // Set up on every row, so the closing check also covers the kinds that have nothing to do
        // with the FIFO.
        test_support::FifoGuard guard(fifo);
        QVERIFY(guard.valid());
        // Stays empty for the kind "empty", which has no branch below.
        QString path;
        if (kind == "regular") {
            path = numbered;
        } else if (kind == "link" || kind == "link to fifo") {
            path = dir() + "/" + QString(kind).replace(' ', '_');
            // QFile::link does not replace an existing file, so a link left by an earlier run has
            // to go first. Removing it leaves its target alone.
            QFile::remove(path);
            QVERIFY(QFile::link(kind == "link" ? numbered : fifo, path));
        } else if (kind == "fifo") {
            path = fifo;
        } else if (kind == "directory") {
            path = dir();
        } else if (kind == "device") {
            // Reading this device never reaches an end, so a loader that read it whole would not
            // return.
            path = "/dev/zero";
        } else if (kind == "missing") {
            path = dir() + "/missing.pdf";
        }

        QString reason;
        const std::unique_ptr<QFile> file = open_regular_file(path, &reason);
        QCOMPARE(file != nullptr, opens);
        // The reason must be filled exactly when no file is returned.
        QCOMPARE(reason.isEmpty(), opens);
        // A missing file and an empty name must also give a reason, but its wording is left open.
        if (kind == "fifo" || kind == "link to fifo" || kind == "directory" || kind == "device") {
            QCOMPARE(reason, QString("not a regular file"));
        }

        ResourceManager res(path);
        QCOMPARE(res.is_valid(), opens);
        QCOMPARE(res.get_page_count(), opens ? 3 : 0);
        QVERIFY2(!guard.opened(), "the FIFO was opened for reading");
    }

    // The one opening every part uses: a FIFO is not opened, a file that is
    // not a PDF gives nothing, the password is cut to what Poppler can take.
    void open_pdf_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QString>("state");  // "none", "locked" or "open"
        QTest::addColumn<int>("handed");     // password bytes given to Poppler
        QTest::newRow("plain file") << "numbered" << QByteArray() << "open" << 0;
        QTest::newRow("FIFO") << "fifo" << QByteArray("user") << "none" << 0;
        QTest::newRow("not a PDF") << "text" << QByteArray() << "none" << 0;
        QTest::newRow("no password") << "locked" << QByteArray() << "locked" << 0;
        QTest::newRow("right password") << "locked" << QByteArray("user") << "open" << 4;
        QTest::newRow("2000 bytes, wrong") << "locked" << QByteArray(2000, 'a') << "locked" << 127;
        QTest::newRow("150 bytes, the first 127 right")
            << "long_locked" << long_password() << "open" << 127;
    }

    void open_pdf() {
        QFETCH(QString, file);
        QFETCH(QByteArray, password);
        QFETCH(QString, state);
        QFETCH(int, handed);
        const QString fifo = dir() + "/open_pdf.fifo";
        test_support::FifoGuard guard(fifo);
        QVERIFY(guard.valid());
        QString path = file == "numbered" ? numbered : file == "locked" ? locked : long_locked;
        if (file == "fifo") {
            path = fifo;
        } else if (file == "text") {
            path = dir() + "/not_a.pdf";
            QFile text(path);
            QVERIFY(text.open(QIODevice::WriteOnly));
            text.write("just some words\n");
        }

        OpenedPdf opened;
        opened = ::open_pdf(path, password);
        QCOMPARE(opened.doc != nullptr, state != "none");
        // Poppler reads the file's bytes, read once into memory (a small
        // file), for as long as the document lives.
        QCOMPARE(!opened.data.isEmpty(), state != "none");
        QVERIFY(!opened.source);
        if (opened.doc) {
            QCOMPARE(opened.doc->isLocked(), state == "locked");
            QCOMPARE(opened.password, password.left(handed));
        }
        if (state == "open") {
            QCOMPARE(opened.doc->numPages(), 3);
        }
        QVERIFY2(!guard.opened(), "the FIFO was opened for reading");
    }

    // A build tool, or a hostile user, puts a FIFO where the shown file was.
    void reload_after_replacement_by_a_fifo() {
        const QString path = dir() + "/replaced.pdf";
        // QFile::copy refuses to overwrite, so a leftover has to be removed first.
        QFile::remove(path);
        QVERIFY(QFile::copy(numbered, path));
        ResourceManager res(path);
        QCOMPARE(res.get_page_count(), 3);

        QVERIFY(QFile::remove(path));
        test_support::FifoGuard guard(path);
        QVERIFY(guard.valid());
        // Reloads over a document that was open with three pages; the manager must not go on
        // reporting the old one as valid.
        res.load(path, QByteArray());
        QVERIFY(!res.is_valid());
        QVERIFY2(!guard.opened(), "the FIFO was opened for reading");
    }

    // thumbnail_size=8000 kept 500 MB per visited page.
    void thumbnails_stay_small() {
        view_test::ScopedSetting setting("Settings/thumbnail_size", 8000);
        RenderSettings settings;
        test_support::capture_stderr([&] { settings = RenderSettings::from_config(); });
        QCOMPARE(settings.thumbnail_size, 256);
        ResourceManager res(numbered, settings);
        bool rendered = false;
        ResourceManagerProbe::connect_rendered(res, this, [&rendered] { rendered = true; });
        QVERIFY(res.get_page(0, 300, main_view_slot));
        res.unlock_page(0);
        QTRY_VERIFY_WITH_TIMEOUT(rendered, 60000);
        ResourceManagerProbe::with_record(res, 0, [](PageData &record) {
            QCOMPARE(record.thumbnail.size(), QSize(256, 256));
            // The inverted twin, when there is one yet, is no larger.
            QVERIFY(record.thumbnail_other.isNull() ||
                    record.thumbnail_other.size() == QSize(256, 256));
        });
    }

    // "café.pdf" written in Latin-1, in a UTF-8 locale.
    void latin1_name() {
        // Built as bytes, since 0xE9 followed by a dot is not valid UTF-8. Decoding carries that
        // byte as the lone surrogate U+DCE9, and encoding turns it back.
        const QByteArray bytes = QFile::encodeName(dir()) + "/caf\xe9.pdf";
        const QString name = QFile::decodeName(bytes);
        QFile::remove(name);
        QVERIFY(QFile::copy(numbered, name));
        // The file is there under exactly those bytes.
        QVERIFY(::access(bytes.constData(), R_OK) == 0);

        ResourceManager res(name);
        QVERIFY(res.is_valid());
        QCOMPARE(res.get_page_count(), 3);
        // Shows that the manager kept the escaped byte; a name that had gone through a replacement
        // character would encode differently.
        QCOMPARE(QFile::encodeName(res.get_file()), bytes);
    }
};

MORVALEN_TEST(TestHostileFiles)
#include "test_hostile_files.moc"
