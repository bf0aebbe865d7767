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
// reader never sees half a file. A file that cannot be read or written is
// reported once on standard error per store; the store then carries on
// without it. GUI thread only.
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
    // exists but cannot be read. A missing, empty or foreign file holds
    // none.
    bool read_content(QByteArray *content);
    bool read(QList<Entry> *entries);
    void report(const char *what, const QString &reason);

    QString file;
    int capacity;
    bool reported = false;
};
