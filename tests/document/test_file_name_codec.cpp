#include "document/FileNameCodec.h"
#include "test_main.h"

#include <QFile>
#include <QTextCodec>
#include <QtTest>

#include <memory>

class TestFileNameCodec : public QObject {
    Q_OBJECT

    FileNameCodec codec;

    static QByteArray every_byte() {
        QByteArray bytes;
        for (int b = 1; b < 256; ++b) {
            bytes += char(b);
        }
        return bytes;
    }

private slots:
    void initTestCase() {
        // What the program does first; the suite runs in a UTF-8 locale.
        FileNameCodec::install();
        QVERIFY(dynamic_cast<FileNameCodec *>(QTextCodec::codecForLocale()));
        // Installing again changes nothing.
        QTextCodec *installed = QTextCodec::codecForLocale();
        FileNameCodec::install();
        QCOMPARE(QTextCodec::codecForLocale(), installed);
        // Qt's own UTF-8 codec is still what a lookup by name or number finds.
        QCOMPARE(QTextCodec::codecForName("UTF-8")->mibEnum(), 106);
        QCOMPARE(QTextCodec::codecForMib(106)->name(), QByteArray("UTF-8"));
    }

    void round_trip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");  // null: not valid UTF-8
        QTest::newRow("ascii") << QByteArray("paper.pdf") << QString("paper.pdf");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9.pdf") << QString::fromUtf8("café.pdf");
        QTest::newRow("four bytes")
            << QByteArray("\xf0\x9f\x93\x84.pdf") << QString::fromUtf8("\xf0\x9f\x93\x84.pdf");
        // Qt's codec would drop it; a file name may begin with those bytes.
        QTest::newRow("byte order mark kept") << QByteArray(
                                                     "\xef\xbb\xbf"
                                                     "a")
                                              << QString(QChar(0xFEFF)) + "a";
        QTest::newRow("latin-1") << QByteArray("caf\xe9.pdf") << QString();
        QTest::newRow("stray continuation") << QByteArray("a\x80z") << QString();
        QTest::newRow("cut sequence at the end") << QByteArray("a\xe2\x82") << QString();
        QTest::newRow("cut sequence inside") << QByteArray("\xe2\x82z") << QString();
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << QString();
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QString();
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QString();
        QTest::newRow("every byte") << every_byte() << QString();
    }

    // Whatever the bytes, the name comes back as them; valid UTF-8 decodes as
    // Qt's own codec decodes it.
    void round_trip() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const QString decoded = QFile::decodeName(bytes);
        QCOMPARE(QFile::encodeName(decoded), bytes);
        QCOMPARE(QString::fromLocal8Bit(bytes).toLocal8Bit(), bytes);
        if (!text.isNull()) {
            QCOMPARE(decoded, text);
        } else {
            // Not valid text: some byte is written as its escape.
            bool escaped = false;
            for (QChar c : decoded) {
                escaped = escaped || (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF);
            }
            QVERIFY(escaped);
        }
    }

    void decodes_bytes_one_by_one() {
        QFETCH(QByteArray, bytes);
        // A stream cut anywhere decodes as the whole does. The byte after
        // the input ends a sequence the input may have left open.
        const QByteArray stream = bytes + "z";
        std::unique_ptr<QTextDecoder> decoder(codec.makeDecoder());
        QString pieces;
        for (char byte : stream) {
            pieces += decoder->toUnicode(&byte, 1);
        }
        QCOMPARE(pieces, codec.toUnicode(stream));
    }

    void decodes_bytes_one_by_one_data() { round_trip_data(); }

    void escapes() {
        QCOMPARE(QFile::decodeName("caf\xe9"), QString("caf") + QChar(0xDCE9));
        QCOMPARE(QFile::decodeName("\xe2\x82z"), QString(QChar(0xDCE2)) + QChar(0xDC82) + "z");
    }

    void encodes_other_lone_surrogates_as_replacement() {
        const QString text = QString("a") + QChar(0xD800) + "b" + QChar(0xDC10) + "c";
        QCOMPARE(codec.fromUnicode(text), QByteArray("a?b?c"));
        // Split pairs are joined across chunks.
        const QString pair = QString::fromUtf8("\xf0\x9f\x93\x84");
        std::unique_ptr<QTextEncoder> encoder(codec.makeEncoder());
        QByteArray joined = encoder->fromUnicode(pair.left(1));
        joined += encoder->fromUnicode(pair.mid(1));
        QCOMPARE(joined, QByteArray("\xf0\x9f\x93\x84"));
    }

    void display_name_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("latin-1") << QFile::decodeName("caf\xe9.pdf")
                                 << QString::fromUtf8("caf\xef\xbf\xbd.pdf");
        QTest::newRow("valid text") << QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x84")
                                    << QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x93\x84");
        QTest::newRow("lone high surrogate")
            << QString("a") + QChar(0xD800) << QString::fromUtf8("a\xef\xbf\xbd");
    }

    void display_name() {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        QCOMPARE(FileNameCodec::display_name(name), shown);
    }
};

MORVALEN_TEST(TestFileNameCodec)
#include "test_file_name_codec.moc"
