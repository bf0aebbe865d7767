#pragma once

#include "document/open_pdf.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

// A document opened for a load, with what its first view needs: the page
// count and the sizes of the pages around the page it opens on. Made by
// open_document on any thread; ResourceManager installs it on the GUI
// thread without another Poppler call.
struct OpenedDocument {
    struct Size {
        int page;
        // Both 0 for a page Poppler cannot create.
        float width;
        float height;
    };

    QString file;
    // `pdf.doc` is null when the file did not open; locked when none of the
    // passwords unlocked it.
    OpenedPdf pdf;
    int page_count = 0;
    // The page the sizes were read around.
    int centre = 0;
    std::vector<Size> sizes;
    // Why the file gave no pages (empty when it did, or is locked).
    QString failure;
};

// Pages on each side of the first view's page whose sizes are read before it
// (and the document's first ones): the widest grid or presenter view starts
// with no more.
constexpr int first_view_pages = 8;

// Opens `file` with the first of `passwords` that unlocks it and reads the
// sizes of the pages within first_view_pages of `centre` (clamped to the
// document) and of the first first_view_pages pages. Either thread.
OpenedDocument open_document(const QString &file, const QList<QByteArray> &passwords, int centre);
