#pragma once

#include "document/RenderSettings.h"
#include "document/ViewSlot.h"
#include "document/open_pdf.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class PendingRenders;
namespace Poppler {
class Document;
}

// Pages to render with the opening, so that the first paint of the new
// document finds them fresh: at start the start page, at a reload the page
// the view shows, at the widths its view slots will ask for.
struct FirstRenders {
    struct Page {
        // -1: the page the sizes are read around (the open's centre).
        int page;
        ViewSlot slot;
        // The width in pixels the view slot will ask for, given the page's
        // size in points as displayed (at `rotation`); 0 or below: none.
        // Called on the opening thread.
        std::function<int(float page_width, float page_height)> width;
    };
    std::vector<Page> pages;
    // Quarter turns and colour mode the images are made for.
    int rotation = 0;
    bool inverted = false;
    // The load's settings: the pixel budget, inversion and thumbnail.
    RenderSettings settings;
};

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
    // One of FirstRenders::pages as rendered, with what the render thread
    // would have derived from it.
    struct Rendered {
        int page;
        ViewSlot slot;
        // Within the pixel budget, as the record keeps it.
        int width;
        int rotation;
        bool inverted;
        QImage plain;
        QImage inverted_copy;
        QImage thumbnail;
        QImage inverted_thumbnail;
        QString label;
    };
    // The pages rendered for the first view on another thread, which the
    // load takes when they arrive; null for none.
    std::shared_ptr<PendingRenders> pending;
    // Those renderings read `pdf.doc` itself: nothing else may use it until
    // they have arrived, and a document given up goes to give_up_opened.
    bool pending_reads_document = false;
    // Why the file gave no pages (empty when it did, or is locked).
    QString failure;
};

// Pages on each side of the first view's page whose sizes are read before it
// (and the document's first ones): the widest grid or presenter view starts
// with no more.
constexpr int first_view_pages = 8;

// Opens `file` with the first of `passwords` that unlocks it, sets the render
// hints and reads the sizes of the pages within first_view_pages of `centre`
// (clamped to the document) and of the first first_view_pages pages. Either
// thread.
OpenedDocument open_document(const QString &file, const QList<QByteArray> &passwords, int centre);

// Opens `file` as open_document does and hands the document over through
// `hand_over` at once; when it took it (returned true) and `renders` asks for
// pages, then renders them from that document on this thread, as the render
// thread would (render hints, pixel budget, inversion and thumbnails of
// renders.settings), and hands them over through the document's
// PendingRenders, which its `stop_flag` stops. The receiver uses the document
// for nothing else until they arrive (OpenedDocument::pending_reads_document)
// and gives up one it does not install with give_up_opened.
void open_and_render(const QString &file, const QList<QByteArray> &passwords, int centre,
                     const FirstRenders &renders,
                     const std::function<bool(OpenedDocument &&opened)> &hand_over);
