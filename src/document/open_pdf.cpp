#include "document/open_pdf.h"

#include "document/open_regular_file.h"
#include "document/pdf_password.h"
#include "document/prepare_poppler.h"

#include <poppler-qt5.h>

#include <QFile>

OpenedPdf::OpenedPdf() = default;
OpenedPdf::OpenedPdf(OpenedPdf &&) noexcept = default;
OpenedPdf &OpenedPdf::operator=(OpenedPdf &&other) noexcept {
    // The old document is destroyed before the file it reads.
    doc = std::move(other.doc);
    source = std::move(other.source);
    password = std::move(other.password);
    return *this;
}
OpenedPdf::~OpenedPdf() = default;

OpenedPdf open_pdf(const QString &path, const QByteArray &password) {
    // Before this document can reach another thread.
    prepare_poppler();
    OpenedPdf opened;
    opened.source = open_regular_file(path);
    if (!opened.source) {
        return opened;
    }
    opened.password = pdf_password(password);
    opened.doc.reset(Poppler::Document::load(opened.source.get(), QByteArray(), opened.password));
    if (!opened.doc) {
        opened.source.reset();
    }
    return opened;
}
