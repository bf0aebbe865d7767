#include "app/PositionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first line; a file without it is not ours to read.
const QByteArray header = "morvalen positions 1";

// Long enough for a write of a few thousand lines; a holder that takes
// longer is written over (atomically all the same).
constexpr int lock_wait_ms = 2000;

// The path's bytes as the file system has them (lossless for any name once
// the program's file-name codec is installed), with nothing left that could
// pass for a field separator or a line break.
QByteArray encode_path(const QString &path) {
    return QFile::encodeName(path).toPercentEncoding("/");
}

// "page columns offset path"; false for a line that is not one.
bool parse_line(const QByteArray &line, QByteArray *key, PositionStore::Place *place) {
    const QList<QByteArray> fields = line.split(' ');
    if (fields.size() != 4 || fields[3].isEmpty()) {
        return false;
    }
    bool ok[3];
    place->page = fields[0].toInt(&ok[0]);
    place->columns = fields[1].toInt(&ok[1]);
    place->offset = fields[2].toInt(&ok[2]);
    *key = fields[3];
    return ok[0] && ok[1] && ok[2] && place->page >= 0;
}

const char not_regular[] = "not a regular file";

QString system_reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Up to `limit` bytes from the descriptor; false on a read error.
bool read_bounded(int fd, qint64 limit, QByteArray *content) {
    content->clear();
    char buffer[1 << 16];
    while (content->size() < limit) {
        const qint64 want = qMin<qint64>(sizeof buffer, limit - content->size());
        const ssize_t n = ::read(fd, buffer, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        content->append(buffer, int(n));
    }
    return true;
}

}  // namespace

QString PositionStore::default_file() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + "/.local/state";
    }
    return base + "/morvalen/positions";
}

PositionStore::PositionStore(const QString &file, int capacity)
    : file(file), capacity(capacity > 0 ? capacity : 1) {}

std::optional<PositionStore::Place> PositionStore::find(const QString &path) {
    // Asked before the first paint: the one line is looked for in the text,
    // not every line parsed. A key holds no spaces, so " key\n" is a whole
    // last field.
    QByteArray content;
    if (!read_content(&content)) {
        return std::nullopt;
    }
    if (!content.endsWith('\n')) {
        content += '\n';
    }
    const QByteArray key = encode_path(path);
    const QByteArray needle = ' ' + key + '\n';
    // Newest last: a key written twice by hand counts as its last line.
    for (int at = content.lastIndexOf(needle); at >= 0;
         at = at > 0 ? content.lastIndexOf(needle, at - 1) : -1) {
        const int start = content.lastIndexOf('\n', at) + 1;
        QByteArray found_key;
        Place place;
        if (parse_line(content.mid(start, at + needle.size() - 1 - start), &found_key, &place) &&
            found_key == key) {
            return place;
        }
    }
    return std::nullopt;
}

void PositionStore::remember(const QString &path, const Place &place) {
    const QFileInfo info(file);
    if (!usable()) {
        return;
    }
    if (!QDir().mkpath(info.absolutePath())) {
        report("write", "cannot create the directory " + info.absolutePath());
        return;
    }
    // The directory may have been made just now, or swapped meanwhile.
    if (!usable()) {
        return;
    }
    QLockFile lock(file + ".lock");
    // Without the lock the write still replaces the file atomically; only a
    // place another process wrote at the same moment may be lost.
    lock.tryLock(lock_wait_ms);

    QList<Entry> entries;
    // A file that exists but cannot be read is left alone rather than
    // replaced by one place.
    if (!read(&entries)) {
        return;
    }
    const QByteArray key = encode_path(path);
    for (int i = entries.size() - 1; i >= 0; --i) {
        if (entries[i].key == key) {
            entries.removeAt(i);
        }
    }
    entries.append(Entry{key, place});
    while (entries.size() > capacity) {
        entries.removeFirst();
    }

    QByteArray content = header + '\n';
    for (const Entry &entry : qAsConst(entries)) {
        content += QByteArray::number(entry.place.page) + ' ' +
                   QByteArray::number(entry.place.columns) + ' ' +
                   QByteArray::number(entry.place.offset) + ' ' + entry.key + '\n';
    }
    QString reason;
    if (!replace(content, &reason)) {
        report("write", reason);
    }
}

bool PositionStore::replace(const QByteArray &content, QString *reason) const {
    // Not QSaveFile: it writes to the target of a link. rename() replaces
    // the name itself, whatever it pointed to.
    const QFileInfo info(file);
    QTemporaryFile out(info.absolutePath() + "/" + info.fileName() + ".XXXXXX");
    if (!out.open() || out.write(content) != content.size() || !out.flush()) {
        *reason = out.errorString();
        return false;
    }
    if (::fsync(out.handle()) != 0 || ::rename(QFile::encodeName(out.fileName()).constData(),
                                               QFile::encodeName(file).constData()) != 0) {
        *reason = system_reason();
        return false;
    }
    out.setAutoRemove(false);
    return true;
}

bool PositionStore::usable() {
    const QString dir = QFileInfo(file).absolutePath();
    struct stat st {};
    // A directory that does not exist yet is made by the first write.
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0 &&
        (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())) {
        report_ignored(dir, "not a directory of this user");
        return false;
    }
    if (::lstat(QFile::encodeName(file).constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        report_ignored(file, not_regular);
        return false;
    }
    return true;
}

bool PositionStore::read_content(QByteArray *content) {
    content->clear();
    if (!usable()) {
        return false;
    }
    // Whatever was put in the file's place since the check must neither
    // block the open nor be followed.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return true;
        }
        if (errno == ELOOP) {
            report_ignored(file, not_regular);
        } else {
            report("read", system_reason());
        }
        return false;
    }
    struct stat st {};
    QByteArray all;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) {
        report_ignored(file, not_regular);
    } else if (!read_bounded(fd, max_read_size, &all)) {
        report("read", system_reason());
        ok = false;
    }
    ::close(fd);
    if (!ok) {
        return false;
    }
    // A longer file is read as far as its last whole line within the bound.
    if (all.size() >= max_read_size) {
        all.truncate(all.lastIndexOf('\n') + 1);
    }
    // An empty file has no places (and nothing wrong with it).
    if (all.isEmpty()) {
        return true;
    }
    if (!all.startsWith(header + '\n') && all != header) {
        // Not ours, or damaged in its first line: written over with the
        // next place, as if it were not there.
        report("read", "not a position file");
        return true;
    }
    *content = all.mid(header.size() + 1);
    return true;
}

bool PositionStore::read(QList<Entry> *entries) {
    entries->clear();
    QByteArray content;
    if (!read_content(&content)) {
        return false;
    }
    const QList<QByteArray> lines = content.split('\n');
    for (const QByteArray &line : lines) {
        Entry entry;
        if (parse_line(line, &entry.key, &entry.place)) {
            entries->append(entry);
        }
    }
    return true;
}

void PositionStore::report_ignored(const QString &path, const char *reason) {
    if (reported) {
        return;
    }
    reported = true;
    std::fprintf(stderr, "ignoring %s: %s\n", qPrintable(path), reason);
    std::fflush(stderr);
}

void PositionStore::report(const char *what, const QString &reason) {
    if (reported) {
        return;
    }
    reported = true;
    std::fprintf(stderr, "failed to %s %s: %s\n", what, qPrintable(file), qPrintable(reason));
    std::fflush(stderr);
}
