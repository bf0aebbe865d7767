#pragma once

#include "FifoGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

// Something other than the program's own file of last places at the place
// of $root/morvalen/positions, and a decoy file that no write of places
// may touch. Made in a temporary directory of its own; the device node is
// the fixture's own, never a link to a real device.
class StateObstacle {
public:
    enum Kind {
        link_to_decoy,
        link_to_device,
        linked_directory,
        fifo,
        directory,
        huge_file,
    };

    // One table row per kind, in a column "kind".
    static void add_rows();

    // The bytes the decoy holds; they must stay as they are.
    static QByteArray decoy_content() { return "morvalen positions 1\n4 1 0 /decoy\n"; }
    // Where a huge file puts its one place beyond the bound read.
    static qint64 huge_size() { return qint64(100) << 20; }

    explicit StateObstacle(Kind kind) : kind(kind) {
        const QString state = root.filePath("morvalen");
        made = root.isValid() && QDir().mkpath(root.filePath("elsewhere")) &&
               write(decoy(), decoy_content());
        if (!made) {
            return;
        }
        if (kind == linked_directory) {
            made = QFile::link(root.filePath("elsewhere"), state);
            return;
        }
        made = QDir().mkpath(state);
        switch (kind) {
            case link_to_decoy:
                made = made && QFile::link(decoy(), file());
                break;
            case link_to_device:
                made = made &&
                       ::mknod(QFile::encodeName(device()).constData(), S_IFCHR | 0600,
                               makedev(1, 3)) == 0 &&
                       QFile::link(device(), file());
                break;
            case fifo:
                guard = std::make_unique<test_support::FifoGuard>(file());
                made = made && guard->valid();
                break;
            case directory:
                made = made && QDir().mkpath(file());
                break;
            case huge_file:
                made = made && write_huge();
                break;
            case linked_directory:
                break;
        }
    }

    bool valid() const { return made; }
    // For $XDG_STATE_HOME.
    QString state_home() const { return root.path(); }
    QString file() const { return root.filePath("morvalen/positions"); }
    QString decoy() const { return root.filePath("elsewhere/positions"); }
    QString device() const { return root.filePath("device"); }
    // The FIFO was opened by someone.
    bool fifo_opened() const { return guard && guard->opened(); }

    // The obstacle is still what it was, and the decoy unchanged byte for
    // byte.
    bool untouched() const {
        QFile in(decoy());
        if (!in.open(QIODevice::ReadOnly) || in.readAll() != decoy_content()) {
            return false;
        }
        struct stat st {};
        const QByteArray name =
            QFile::encodeName(kind == linked_directory ? root.filePath("morvalen") : file());
        if (::lstat(name.constData(), &st) != 0) {
            return false;
        }
        switch (kind) {
            case link_to_decoy:
            case linked_directory:
                return S_ISLNK(st.st_mode);
            case link_to_device:
                return S_ISLNK(st.st_mode) &&
                       ::lstat(QFile::encodeName(device()).constData(), &st) == 0 &&
                       S_ISCHR(st.st_mode);
            case fifo:
                return S_ISFIFO(st.st_mode) && !fifo_opened();
            case directory:
                return S_ISDIR(st.st_mode);
            case huge_file:
                return S_ISREG(st.st_mode);
        }
        return false;
    }

private:
    static bool write(const QString &path, const QByteArray &content) {
        QFile out(path);
        return out.open(QIODevice::WriteOnly) && out.write(content) == content.size();
    }

    // A place near the start, a hole of zeros, and a place at the very end.
    bool write_huge() const {
        QFile out(file());
        if (!out.open(QIODevice::WriteOnly) ||
            out.write("morvalen positions 1\n2 1 0 /near\n") < 0) {
            return false;
        }
        const QByteArray far = "\n9 1 0 /far\n";
        return out.resize(huge_size() - far.size()) && out.seek(huge_size() - far.size()) &&
               out.write(far) == far.size();
    }

    Kind kind;
    QTemporaryDir root;
    std::unique_ptr<test_support::FifoGuard> guard;
    bool made = false;
};

Q_DECLARE_METATYPE(StateObstacle::Kind)

inline void StateObstacle::add_rows() {
    QTest::addColumn<Kind>("kind");
    QTest::newRow("link to a decoy") << StateObstacle::link_to_decoy;
    QTest::newRow("link to the test's own device node") << StateObstacle::link_to_device;
    QTest::newRow("linked state directory") << StateObstacle::linked_directory;
    QTest::newRow("FIFO") << StateObstacle::fifo;
    QTest::newRow("directory") << StateObstacle::directory;
    QTest::newRow("100 MB file") << StateObstacle::huge_file;
}
