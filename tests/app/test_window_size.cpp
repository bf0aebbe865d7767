/*
 * Checks, row by row, which window size is read from a command line. Each data row pairs the words
 * after the program name with the expected QSize, where -1 marks a dimension not obtained.
 */
#include "app/qt_options.h"

#include "test_main.h"

#include <QtTest>

#include <vector>

// The size read from Qt's -geometry options, so that the first pages are
// queued at the size the window is shown at.
class TestWindowSize : public QObject {
    Q_OBJECT

private slots:
    void requested_window_size_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QSize>("size");
        const QSize none(-1, -1);
        QTest::newRow("no option") << QStringList{"-p", "3", "a.pdf"} << none;
        QTest::newRow("width and height")
            << QStringList{"-geometry", "1000x800"} << QSize(1000, 800);
        QTest::newRow("two dashes") << QStringList{"--geometry", "640x480"} << QSize(640, 480);
        QTest::newRow("with offsets")
            << QStringList{"-geometry", "700x500+10-20"} << QSize(700, 500);
        QTest::newRow("only offsets") << QStringList{"-geometry", "+10+20"} << none;
        QTest::newRow("width alone") << QStringList{"-geometry", "900"} << QSize(900, -1);
        QTest::newRow("qwindowgeometry")
            << QStringList{"-qwindowgeometry", "300x200"} << QSize(300, 200);
        QTest::newRow("last one wins")
            << QStringList{"-geometry", "300x200", "-qwindowgeometry", "400x250"}
            << QSize(400, 250);
        // The later option replaces the earlier result even when unreadable, so 300x200 does not
        // survive "huge".
        QTest::newRow("a later bad value drops the size")
            << QStringList{"-geometry", "300x200", "-geometry", "huge"} << none;
        QTest::newRow("value missing") << QStringList{"a.pdf", "-geometry"} << none;
        // The width exceeds a 32-bit int, and the readable height of 10 is not kept either.
        QTest::newRow("overflowing number") << QStringList{"-geometry", "99999999999x10"} << none;
        QTest::newRow("document named like a size") << QStringList{"-p", "2", "1000x1000"} << none;
        QTest::newRow("stops at a stray character")
            << QStringList{"-geometry", "800y600"} << QSize(800, -1);
    }

    void requested_window_size() {
        QFETCH(QStringList, words);
        QFETCH(QSize, size);
        std::vector<QByteArray> bytes{"morvalen"};
        for (const QString &word : words) {
            bytes.push_back(word.toLocal8Bit());
        }
        std::vector<char *> argv;
        // Runs after bytes is complete, since its growth could move the arrays; the reference
        // makes data() point into the stored elements, not a temporary copy.
        for (QByteArray &word : bytes) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // The count leaves out the closing null: two words give four entries and a count of 3. The
        // :: is needed because this slot hides the free function of the same name.
        QCOMPARE(::requested_window_size(int(argv.size()) - 1, argv.data()), size);
    }
};

MORVALEN_TEST(TestWindowSize)
#include "test_window_size.moc"
