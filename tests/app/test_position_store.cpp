#include "app/PositionStore.h"

#include "StateObstacle.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mount.h>

namespace {

using Place = PositionStore::Place;
using test_support::capture_stderr;

// A file that cannot be opened gives the same empty array as an empty file; cannot_be_used counts
// on that when `state` does not exist.
QByteArray read_all(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool write_file(const QString &path, const QByteArray &content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// An empty optional counts as no match, and is tested first so that it is never dereferenced.
bool same(const std::optional<Place> &place, int page, int columns, int offset) {
    return place && place->page == page && place->columns == columns && place->offset == offset;
}

// A process of this test program that writes places of its own into the
// state file, for the test of writers that run at the same time.
const char writer_file[] = "MORVALEN_POSITION_WRITER_FILE";
const char writer_path[] = "MORVALEN_POSITION_WRITER_PATH";
// Both sides use this number: a writer remembers pages 0 to 39, and the parent expects to find
// page 39.
const int writer_rounds = 40;

}  // namespace

class TestPositionStore : public QObject {
    Q_OBJECT

private slots:
    void default_file_data() {
        QTest::addColumn<QByteArray>("state_home");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set") << QByteArray("/srv/state")
                             << QString("/srv/state/morvalen/positions");
        // A null array stands for an unset variable; default_file tells it from a value with
        // isNull().
        QTest::newRow("unset") << QByteArray()
                               << QDir::homePath() + "/.local/state/morvalen/positions";
        // XDG base directories count only when absolute.
        QTest::newRow("relative") << QByteArray("state")
                                  << QDir::homePath() + "/.local/state/morvalen/positions";
    }

    void default_file() {
        QFETCH(QByteArray, state_home);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        if (state_home.isNull()) {
            qunsetenv("XDG_STATE_HOME");
        } else {
            qputenv("XDG_STATE_HOME", state_home);
        }
        const QString file = PositionStore::default_file();
        // Comes before the comparison because a failing QCOMPARE returns at once, which would
        // leave this row's value in place for later tests.
        qputenv("XDG_STATE_HOME", saved);
        QCOMPARE(file, expected);
    }

    // The directory is made on the first write; any path comes back as it
    // was remembered.
    void remembers_by_path_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << "/home/me/paper.pdf";
        QTest::newRow("spaces") << "/home/me/my paper 2.pdf";
        // The line break is also the file's separator. The count of two line breaks in
        // remembers_by_path therefore holds only if the store writes this one in another form.
        QTest::newRow("line break and tab") << "/tmp/a\nb\tc.pdf";
        QTest::newRow("percent and non-ASCII")
            << QString::fromUtf8("/tmp/100% \u00fcber \u6587.pdf");
    }

    void remembers_by_path() {
        QFETCH(QString, path);
        QTemporaryDir dir;
        const QString file = dir.filePath("deep/morvalen/positions");
        PositionStore store(file);
        // Neither the file nor its two parent directories exist yet, so a lookup has to cope with
        // a missing file.
        QVERIFY(!store.find(path));
        const QByteArray err = capture_stderr([&] { store.remember(path, {6, 2, 1}); });
        QCOMPARE(err, QByteArray());
        QVERIFY(same(PositionStore(file).find(path), 6, 2, 1));
        // A path that merely begins with a remembered one must not match.
        QVERIFY(!PositionStore(file).find(path + "x"));
        // One line of header, one of place.
        QCOMPARE(read_all(file).count('\n'), 2);
    }

    // At most `capacity` places: the least recently left go first.
    void oldest_dropped() {
        QTemporaryDir dir;
        const QString file = dir.filePath("positions");
        PositionStore store(file, 3);
        for (const char *path : {"/a", "/b", "/c"}) {
            store.remember(path, {1, 1, 0});
        }
        // Left again: now the newest.
        store.remember("/a", {2, 1, 0});
        // The order from oldest to newest is now /b, /c, /a. A fourth place exceeds the capacity
        // of 3, so /b goes; if leaving /a again had not renewed it, /a would have gone instead.
        store.remember("/d", {3, 1, 0});
        QVERIFY(!store.find("/b"));
        QVERIFY(same(store.find("/a"), 2, 1, 0));
        QVERIFY(same(store.find("/c"), 1, 1, 0));
        QVERIFY(same(store.find("/d"), 3, 1, 0));
    }

    // Every write starts from what the file holds then, not from what this
    // store saw before.
    void merged_with_the_file() {
        QTemporaryDir dir;
        const QString file = dir.filePath("positions");
        PositionStore first(file);
        PositionStore second(file);
        // Both stores look at the file while it holds no places, so anything they keep from this
        // lookup is out of date by the time they write.
        QVERIFY(!first.find("/x"));
        QVERIFY(!second.find("/y"));
        first.remember("/x", {4, 1, 0});
        second.remember("/y", {5, 3, 2});
        // The first store has not looked anything up since /y was added by the second; writing
        // from its own memory would lose /y.
        first.remember("/z", {0, 1, 0});
        PositionStore reader(file);
        QVERIFY(same(reader.find("/x"), 4, 1, 0));
        QVERIFY(same(reader.find("/y"), 5, 3, 2));
        QVERIFY(same(reader.find("/z"), 0, 1, 0));
    }

    // Processes that close documents at the same moment all keep their
    // places, and the file is whole after every one of them.
    void writers_at_the_same_time() {
        QTemporaryDir dir;
        const QString file = dir.filePath("state/morvalen/positions");
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i < 8; i++) {
            auto writer = std::make_unique<QProcess>();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(writer_file, file);
            env.insert(writer_path, QString("/docs/%1.pdf").arg(i));
            writer->setProcessEnvironment(env);
            // Whatever a writer reports on standard error appears in this program's own output.
            writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writers.push_back(std::move(writer));
        }
        // All writers are started before the first wait; waiting inside this loop would run them
        // one after another and test no overlap.
        for (auto &writer : writers) {
            writer->start(QCoreApplication::applicationFilePath(), {"TestPositionWriter"});
        }
        for (auto &writer : writers) {
            QVERIFY(writer->waitForFinished(120000));
            QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
            QCOMPARE(writer->exitCode(), 0);
        }
        const QList<QByteArray> lines = read_all(file).split('\n');
        QCOMPARE(lines.first(), QByteArray("morvalen positions 1"));
        // Header, eight places, and the empty rest after the last line break.
        QCOMPARE(lines.size(), 10);
        PositionStore reader(file);
        for (int i = 0; i < 8; i++) {
            // Forty writes of one path leave one place with the last page, 39, so the file holds
            // eight places and not 320.
            QVERIFY2(same(reader.find(QString("/docs/%1.pdf").arg(i)), writer_rounds - 1, 1, 0),
                     qPrintable(QString("writer %1").arg(i)));
        }
    }

    void found_by_whole_line_data() {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("page");  // of /a, -1 for none
        QTest::newRow("written twice by hand: the last") << QByteArray("1 1 0 /a\n4 1 0 /a\n") << 4;
        // The line ends in "/a", but the whole path has to match.
        QTest::newRow("another path ending alike") << QByteArray("1 1 0 /b/a\n") << -1;
        // Taking the text after the last blank as the path would wrongly find /a here.
        QTest::newRow("a line of five fields") << QByteArray("1 1 0 x /a\n") << -1;
        // The later line lacks a field; it must neither count as a place nor hide the good line
        // before it.
        QTest::newRow("after a bad line") << QByteArray("2 1 0 /a\n1 1 /a\n") << 2;
        QTest::newRow("no line break at the end") << QByteArray("3 1 0 /a") << 3;
        QTest::newRow("first of all") << QByteArray("5 1 0 /a\n6 1 0 /b\n") << 5;
    }

    void found_by_whole_line() {
        QFETCH(QByteArray, lines);
        QFETCH(int, page);
        QTemporaryDir dir;
        const QString file = dir.filePath("positions");
        QVERIFY(write_file(file, "morvalen positions 1\n" + lines));
        const std::optional<Place> found = PositionStore(file).find("/a");
        QCOMPARE(found ? found->page : -1, page);
    }

    void damaged_file_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("reported");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("someone else's") << QByteArray("[General]\nx=1\n") << true;
        // The header is right, so nothing is reported. The three bad lines have too few fields, a
        // page that is no number and a negative page; only /kept survives the next write.
        QTest::newRow("bad lines kept out")
            << QByteArray("morvalen positions 1\n1 1 0\nx 1 0 /a\n-4 1 0 /b\n3 1 0 /kept\n")
            << false;
    }

    // Whatever it holds, the next write leaves a good file with the places
    // that could be read.
    void damaged_file() {
        QFETCH(QByteArray, content);
        QFETCH(bool, reported);
        QTemporaryDir dir;
        const QString file = dir.filePath("positions");
        QVERIFY(write_file(file, content));
        PositionStore store(file);
        std::optional<Place> found;
        QByteArray err = capture_stderr([&] { found = store.find("/a"); });
        QVERIFY(!found);
        QCOMPARE(err.isEmpty(), !reported);
        err = capture_stderr([&] { store.remember("/new", {2, 1, 0}); });
        // Once per store.
        QCOMPARE(err, QByteArray());
        PositionStore reader(file);
        QVERIFY(same(reader.find("/new"), 2, 1, 0));
        QVERIFY(!reader.find("/a"));
        QVERIFY(!reader.find("/b"));
        // The expectation comes from the row itself: only the content with a /kept line must still
        // have that place after the rewrite.
        QCOMPARE(bool(reader.find("/kept")), content.contains("/kept"));
    }

    // Reported once, however often it is used; nothing thrown, nothing
    // created in the way.
    void directory_in_the_way() {
        QTemporaryDir dir;
        QVERIFY(write_file(dir.filePath("state"), "not a directory"));
        const QString file = dir.filePath("state/morvalen/positions");
        PositionStore store(file);
        const QByteArray err = capture_stderr([&] {
            for (int i = 0; i < 3; i++) {
                QVERIFY(!store.find("/a"));
                store.remember("/a", {i, 1, 0});
            }
        });
        QCOMPARE(err.count('\n'), 1);
        QVERIFY2(err.startsWith(("failed to write " + file + ": ").toUtf8()), err.constData());
        QCOMPARE(read_all(dir.filePath("state")), QByteArray("not a directory"));
    }

    void not_what_the_program_made_data() {
        QTest::addColumn<StateObstacle::Kind>("kind");
        QTest::addColumn<QString>("ignored");  // relative to the state home
        QTest::addColumn<QString>("reason");
        QTest::newRow("link to a decoy") << StateObstacle::link_to_decoy << "morvalen/positions"
                                         << "not a regular file";
        QTest::newRow("link to a device node")
            << StateObstacle::link_to_device << "morvalen/positions"
            << "not a regular file";
        QTest::newRow("linked state directory") << StateObstacle::linked_directory << "morvalen"
                                                << "not a directory of this user";
        QTest::newRow("FIFO") << StateObstacle::fifo << "morvalen/positions"
                              << "not a regular file";
        QTest::newRow("directory") << StateObstacle::directory << "morvalen/positions"
                                   << "not a regular file";
    }

    // Neither read (a FIFO or a device would block or never end) nor
    // written (a write would land in the link's target or put a regular
    // file where the node was); reported once.
    void not_what_the_program_made() {
        QFETCH(StateObstacle::Kind, kind);
        QFETCH(QString, ignored);
        QFETCH(QString, reason);
        StateObstacle obstacle(kind);
        if (!obstacle.valid() && kind == StateObstacle::link_to_device) {
            QSKIP("making a device node needs CAP_MKNOD");
        }
        QVERIFY(obstacle.valid());
        PositionStore store(obstacle.file());
        const QByteArray err = capture_stderr([&] {
            for (int i = 0; i < 3; i++) {
                QVERIFY(!store.find("/decoy"));
                store.remember("/a", {i, 1, 0});
            }
        });
        QCOMPARE(
            err,
            ("ignoring " + obstacle.state_home() + "/" + ignored + ": " + reason + "\n").toUtf8());
        QVERIFY(obstacle.untouched());
        QCOMPARE(QDir(obstacle.state_home() + "/elsewhere").entryList(QDir::Files),
                 QStringList{"positions"});
    }

    // A write that does not fit leaves the old file whole and nothing
    // beside it.
    void full_disk() {
        QTemporaryDir mount_point;
        const QByteArray point = QFile::encodeName(mount_point.path());
        if (::mount("tmpfs", point.constData(), "tmpfs", 0, "size=64k") != 0) {
            QSKIP(qPrintable("cannot mount a small tmpfs (needs root): " +
                             QString::fromLocal8Bit(std::strerror(errno))));
        }
        auto unmount = qScopeGuard([&point] { ::umount2(point.constData(), MNT_DETACH); });
        const QString file = mount_point.filePath("positions");
        const QByteArray old = "morvalen positions 1\n4 1 0 /old\n";
        QVERIFY(write_file(file, old));
        {
            QFile filler(mount_point.filePath("filler"));
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        }
        const QStringList before = QDir(mount_point.path()).entryList(QDir::Files | QDir::Hidden);
        PositionStore store(file);
        // Long enough not to fit in what a full tmpfs still takes.
        const QString path = "/" + QString(3000, 'p');
        const QByteArray err = capture_stderr([&] { store.remember(path, {1, 1, 0}); });
        QVERIFY2(err.startsWith(("failed to write " + file + ": ").toUtf8()), err.constData());
        QCOMPARE(read_all(file), old);
        QStringList after = QDir(mount_point.path()).entryList(QDir::Files | QDir::Hidden);
        after.removeAll("positions.lock");
        QCOMPARE(after, before);
    }

    // Only the start of a huge file is read; the next write keeps what was
    // read and leaves a file of the usual size.
    void huge_file() {
        StateObstacle obstacle(StateObstacle::huge_file);
        QVERIFY(obstacle.valid());
        QCOMPARE(QFileInfo(obstacle.file()).size(), StateObstacle::huge_size());
        PositionStore store(obstacle.file());
        QVERIFY(same(store.find("/near"), 2, 1, 0));
        QVERIFY(!store.find("/far"));
        store.remember("/new", {3, 1, 0});
        QVERIFY(QFileInfo(obstacle.file()).size() < 100);
        PositionStore reader(obstacle.file());
        QVERIFY(same(reader.find("/near"), 2, 1, 0));
        QVERIFY(same(reader.find("/new"), 3, 1, 0));
    }
};

// Runs only as a process of its own, started by
// TestPositionStore::writers_at_the_same_time.
class TestPositionWriter : public QObject {
    Q_OBJECT

private slots:
    void write() {
        const QString file = qEnvironmentVariable(writer_file);
        // In an ordinary run of the tests the variable is not set, and the writer skips itself
        // instead of writing anywhere.
        if (file.isEmpty()) {
            QSKIP("started by TestPositionStore only");
        }
        // One store serves all the rounds while other processes change the file, so each write has
        // to take in their places. The header check after each write compares 21 bytes: 20
        // characters and the line break.
        PositionStore store(file);
        const QString path = qEnvironmentVariable(writer_path);
        for (int i = 0; i < writer_rounds; i++) {
            store.remember(path, {i, 1, 0});
            // Whole after every write, whoever wrote last.
            QCOMPARE(read_all(file).left(21), QByteArray("morvalen positions 1\n"));
        }
    }
};

MORVALEN_TEST(TestPositionStore)
MORVALEN_TEST(TestPositionWriter)
#include "test_position_store.moc"
