#pragma once

#include "integration/SourcePosition.h"

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

struct synctex_scanner_t;

// The SyncTeX data of one PDF, read with TeX Live's parser from the
// .synctex.gz or .synctex file that TeX wrote next to it. Pages count from 0;
// points and boxes are in points of the unrotated page, origin at its top-left
// corner, y growing downwards, as everywhere else in the viewer.
//
// The constructor reads and parses the whole file and every query walks the
// parsed tree, so both cost time in proportion to the document. The parser
// keeps each query's results inside itself: an object belongs to one thread
// at a time. Debian 12's parser never frees the 32 KB read buffer of a
// scanner, so one object should serve every query until the data changes.
class SyncTex {
public:
    enum class Error {
        none,
        no_data,      // no SyncTeX file for the PDF, or one that does not parse
        no_position,  // the data maps nothing at that place
    };

    // Where a source line was set: its page and the boxes of that line there,
    // from the top of the page down.
    struct Target {
        Error error = Error::no_position;
        int page = -1;
        QVector<QRectF> boxes;
    };

    // The source that produced a point of a page.
    struct Source {
        Error error = Error::no_position;
        SourcePosition position;
    };

    explicit SyncTex(const QString &pdf_path);
    ~SyncTex();
    SyncTex(const SyncTex &) = delete;
    SyncTex &operator=(const SyncTex &) = delete;

    bool has_data() const { return scanner != nullptr; }
    // The SyncTeX file that was read, or an empty string without data.
    QString data_file() const;

    // Forward search. The file is matched against the inputs TeX recorded by
    // canonical path, so relative names and symbolic links find it. A line
    // the file does not have is no position, although the parser would
    // answer with the last line it knows. Among pages that set the same line
    // (a paragraph broken across a page), the one nearest `page_hint` wins.
    Target forward(const SourcePosition &position, int page_hint = -1);
    // Inverse search, answered with the absolute name of the source file.
    Source inverse(int page, QPointF point);

private:
    QByteArray recorded_name(const QString &file) const;

    QString pdf_dir;
    synctex_scanner_t *scanner = nullptr;
};

// The message for a PDF that has no SyncTeX data.
QString no_synctex_data_message(const QString &pdf);

// An error as the bus carries it: "" for none, "no_data", "no_position".
QString synctex_error_name(SyncTex::Error error);
SyncTex::Error synctex_error_from_name(const QString &name);
