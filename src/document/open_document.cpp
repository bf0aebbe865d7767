#include "document/OpenedDocument.h"

#include <poppler-qt5.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

OpenedDocument open_document(const QString &file, const QList<QByteArray> &passwords, int centre) {
    OpenedDocument opened;
    opened.file = file;
    if (file.isNull()) {
        return opened;
    }
    for (const QByteArray &candidate : passwords) {
        opened.pdf = open_pdf(file, candidate);
        if (!opened.pdf.doc || !opened.pdf.doc->isLocked()) {
            break;
        }
    }
    Poppler::Document *doc = opened.pdf.doc.get();
    if (!doc) {
        const QFileInfo info(file);
        opened.failure = !info.exists()   ? "the file is gone"
                         : !info.isFile() ? "not a regular file"
                                          : "not a PDF file that can be read";
        return opened;
    }
    if (doc->isLocked()) {
        return opened;
    }
    const int count = std::max(doc->numPages(), 0);
    opened.page_count = count;
    if (count == 0) {
        opened.failure = "the document has no pages";
    }
    centre = std::max(0, std::min(centre, count - 1));
    opened.centre = centre;
    // Nearest the centre first, then the document's first pages.
    std::vector<int> pages;
    for (int d = 0; d <= first_view_pages; ++d) {
        for (int i : {centre + d, centre - d}) {
            if (i >= 0 && i < count && (d > 0 || i == centre + d)) {
                pages.push_back(i);
            }
        }
    }
    for (int i = 0; i < std::min(first_view_pages, count); ++i) {
        if (std::abs(i - centre) > first_view_pages) {
            pages.push_back(i);
        }
    }
    for (int i : pages) {
        std::unique_ptr<Poppler::Page> page(doc->page(i));
        const QSizeF size = page ? page->pageSizeF() : QSizeF(0, 0);
        opened.sizes.push_back({i, float(size.width()), float(size.height())});
    }
    return opened;
}
