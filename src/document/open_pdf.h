#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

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
    std::unique_ptr<Poppler::Document> doc;
    // The bytes Poppler was given as the password.
    QByteArray password;
};

// Opens the PDF at `path` the one way every part of the program does: only a
// regular file (open_regular_file), read through our own descriptor, with
// the password cut to what Poppler can take (pdf_password). `doc` is null
// when the file cannot be opened or is not a PDF Poppler reads; a document
// that needs another password comes back locked. Either thread.
OpenedPdf open_pdf(const QString &path, const QByteArray &password);
