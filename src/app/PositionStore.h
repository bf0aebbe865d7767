#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// Where the reader left each document: a small state file of places by
// absolute path, newest last, at most `capacity` of them (the oldest go).
// Never the configuration file. Every write merges with what the file holds
// at that moment, under a lock file, and replaces it atomically, so that
// processes closing documents at the same time all keep their places and a
// reader never sees half a file. Only what the program made is used: the
// file's directory must be a real directory of this user and the file a
// regular file or missing, never a link, FIFO or device; at most
// `max_read_size` bytes of it are read. A file that cannot be read or
// written, or that is not what the program made, is reported once on
// standard error per store; the store then carries on without it. GUI
// thread only.
class PositionStore {
public:
    struct Place {
        // 0-based.
        int page = 0;
        // The grid's, which are kept with the page.
        int columns = 1;
        int offset = 0;
    };

    // $XDG_STATE_HOME/morvalen/positions, with ~/.local/state when the
    // variable is unset or not an absolute path.
    static QString default_file();

    // Far above the 2000 places kept by default; the rest of a longer file
    // is not read, so that a huge file cannot stall the start or the quit.
    static constexpr qint64 max_read_size = 4 << 20;

    explicit PositionStore(const QString &file = default_file(), int capacity = 2000);

    const QString &get_file() const { return file; }
    // The place last recorded for `path` (an absolute path), if any.
    std::optional<Place> find(const QString &path);
    void remember(const QString &path, const Place &place);

private:
    struct Entry {
        QByteArray key;  // the path, percent-encoded UTF-8
        Place place;
    };

    // The places the file holds, after its header; false when the file
    // exists but cannot be read or is not one to use. A missing, empty or
    // foreign file holds none.
    bool read_content(QByteArray *content);
    bool read(QList<Entry> *entries);
    // False, after reporting it, when the directory or the file is not what
    // the program would have made.
    bool usable();
    // Replaces the file with `content` by renaming a file written beside it.
    bool replace(const QByteArray &content, QString *reason) const;
    void report(const char *what, const QString &reason);
    void report_ignored(const QString &path, const char *reason);

    QString file;
    int capacity;
    bool reported = false;
};
