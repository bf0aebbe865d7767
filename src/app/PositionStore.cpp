#include "app/PositionStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>

#include <cstdio>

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
    if (!QDir().mkpath(info.absolutePath())) {
        report("write", "cannot create the directory " + info.absolutePath());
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
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size() || !out.flush() ||
        !out.commit()) {
        report("write", out.errorString());
    }
}

bool PositionStore::read_content(QByteArray *content) {
    content->clear();
    QFile in(file);
    if (!in.exists()) {
        return true;
    }
    if (!in.open(QIODevice::ReadOnly)) {
        report("read", in.errorString());
        return false;
    }
    QByteArray all = in.readAll();
    if (in.error() != QFile::NoError) {
        report("read", in.errorString());
        return false;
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

void PositionStore::report(const char *what, const QString &reason) {
    if (reported) {
        return;
    }
    reported = true;
    std::fprintf(stderr, "failed to %s %s: %s\n", what, qPrintable(file), qPrintable(reason));
    std::fflush(stderr);
}
