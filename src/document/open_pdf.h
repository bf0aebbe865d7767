#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QBuffer;
class QFile;
namespace Poppler {
class Document;
}

// A PDF as open_pdf opens it. Poppler reads through `source` for as long as
// `doc` lives; the members are declared so that the document is destroyed
// first.
struct OpenedPdf {
    OpenedPdf();
    OpenedPdf(OpenedPdf &&) noexcept;
    OpenedPdf &operator=(OpenedPdf &&) noexcept;
    ~OpenedPdf();

    std::unique_ptr<QFile> source;
    // The file's bytes as they were read, when Poppler reads from memory
    // (null otherwise); shared by every document opened from them.
    QByteArray data;
    // What Poppler reads `data` through. Given the bytes themselves, it
    // would copy them for each document (it asks for writable bytes), and
    // a load opens several.
    std::unique_ptr<QBuffer> memory;
    std::unique_ptr<Poppler::Document> doc;
    // The bytes Poppler was given as the password.
    QByteArray password;
};

// Files up to this size are read into memory once and Poppler reads them
// from there, so that a build rewriting the file in place never mixes two
// versions under a document that is open; larger ones are read through the
// descriptor as they are needed. A 31 MiB file read whole made the start on
// it 2.8 times the bare program's instead of 1.3 (the search bar reads it
// again on the GUI thread); a LaTeX manual of 1370 pages is a few MiB.
constexpr qint64 max_bytes_in_memory = qint64(16) << 20;

// Opens the PDF at `path` the one way every part of the program does: only a
// regular file (open_regular_file), read through our own descriptor (into
// memory up to max_bytes_in_memory), with the password cut to what Poppler
// can take (pdf_password). `doc` is null when the file cannot be opened or
// is not a PDF Poppler reads; a document that needs another password comes
// back locked. With `data` (the bytes another document of the same load was
// opened from) the file is not read again. Either thread.
OpenedPdf open_pdf(const QString &path, const QByteArray &password,
                   const QByteArray &data = QByteArray());
