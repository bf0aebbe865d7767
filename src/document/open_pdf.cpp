/*
 * Loads a PDF either from bytes in memory or from an open file, and returns the document together
 * with whatever it reads from. Given data wins over the path; a file of up to max_bytes_in_memory
 * is read whole and closed, while a larger one stays open as the source. Poppler reads through the
 * device it was given, so memory or source must live as long as doc.
 */
#include "document/open_pdf.h"

#include "document/open_regular_file.h"
#include "document/pdf_password.h"
#include "document/prepare_poppler.h"

#include <poppler-qt5.h>

#include <QBuffer>
#include <QFile>

OpenedPdf::OpenedPdf() = default;
OpenedPdf::OpenedPdf(OpenedPdf &&) noexcept = default;
OpenedPdf &OpenedPdf::operator=(OpenedPdf &&other) noexcept {
    // The old document is destroyed before the file it reads.
    doc = std::move(other.doc);
    source = std::move(other.source);
    memory = std::move(other.memory);
    data = std::move(other.data);
    password = std::move(other.password);
    return *this;
}
OpenedPdf::~OpenedPdf() = default;

OpenedPdf open_pdf(const QString &path, const QByteArray &password, const QByteArray &data) {
    OpenedPdf opened;
    opened.password = pdf_password(password);
    if (!data.isNull()) {
        opened.data = data;
    } else {
        opened.source = open_regular_file(path);
        if (!opened.source) {
            return opened;
        }
        if (opened.source->size() <= max_bytes_in_memory) {
            opened.data = opened.source->readAll();
            opened.source.reset();
            // A null array would send the load below to the source that was just closed.
            if (opened.data.isNull()) {
                opened.data = QByteArray("");
            }
        }
    }
    // Before this document can reach another thread; after the read, which
    // another thread may have made the wait for.
    prepare_poppler();
    if (!opened.data.isNull()) {
        opened.memory = std::make_unique<QBuffer>();
        opened.memory->setData(opened.data);
        opened.memory->open(QIODevice::ReadOnly);
        opened.doc.reset(
            Poppler::Document::load(opened.memory.get(), QByteArray(), opened.password));
    } else {
        opened.doc.reset(
            Poppler::Document::load(opened.source.get(), QByteArray(), opened.password));
    }
    // A locked document is not null and keeps its device; only a failed load drops everything but
    // the password.
    if (!opened.doc) {
        opened.memory.reset();
        opened.source.reset();
        opened.data = QByteArray();
    }
    return opened;
}
