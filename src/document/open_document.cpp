/*
 * Opens a PDF, reads the sizes of pages near a starting page, and renders the first images on the
 * same thread once the document has been handed to its receiver. open_document() does the opening
 * and measuring; open_and_render() calls it, passes the result on, then runs render_first_pages()
 * with its own copies of the sizes and centre. Images and the stop flag travel through a
 * PendingRenders object shared with the receiver, so the document must stay alive until finish()
 * has been called on it.
 */
#include "document/OpenedDocument.h"

#include "document/PendingRenders.h"
#include "document/ResourceManager.h"
#include "document/Worker.h"
#include "document/fit_render_width.h"

#include <poppler-qt5.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace {

// Poppler's abort callback: the closure carries the stop flag.
bool stop_requested(const QVariant &closure) {
    // The variant holds a bare pointer, so the flag must outlive the render that polls it.
    return static_cast<const std::atomic<bool> *>(closure.value<void *>())->load();
}

// The pages of `renders` rendered from `doc`, given the sizes read and the
// open's centre.
std::vector<OpenedDocument::Rendered> render_first_pages(
    Poppler::Document *doc, const std::vector<OpenedDocument::Size> &sizes, int centre,
    const FirstRenders &renders, const std::atomic<bool> *stop) {
    std::vector<OpenedDocument::Rendered> rendered;
    if (renders.pages.empty()) {
        return rendered;
    }
    const bool turned = renders.rotation % 2 == 1;
    for (const FirstRenders::Page &ask : renders.pages) {
        if (stop && stop->load()) {
            return rendered;
        }
        // A negative page means the centre, whose final value is known only once the page count
        // has clamped it.
        const int page_number = ask.page < 0 ? centre : ask.page;
        auto size = std::find_if(
            sizes.begin(), sizes.end(),
            [page_number](const OpenedDocument::Size &s) { return s.page == page_number; });
        if (size == sizes.end() || !ask.width) {
            continue;
        }
        const float wide = turned ? size->height : size->width;
        const float high = turned ? size->width : size->height;
        const int width =
            fit_render_width(ask.width(wide, high), wide, high, renders.settings.max_render_pixels);
        // Pages that failed to load have a size of 0 by 0; the negated test also stops NaN before
        // the division by wide below.
        if (width <= 0 || !(wide > 0)) {
            continue;
        }
        // Another slot may want the same image.
        auto same =
            std::find_if(rendered.begin(), rendered.end(), [&](const OpenedDocument::Rendered &r) {
                return r.page == page_number && r.width == width;
            });
        // Page and width are enough to compare, since rotation, inversion and settings are the
        // same for the whole call.
        if (same != rendered.end()) {
            OpenedDocument::Rendered copy = *same;
            copy.slot = ask.slot;
            rendered.push_back(copy);
            continue;
        }
        std::unique_ptr<Poppler::Page> page(doc->page(page_number));
        if (!page) {
            continue;
        }
        // PDF points are 1/72 inch: 1224 pixels across a 612-point page gives 144 dpi.
        const float resolution = float(width * 72.0 / double(wide));
        QVariant closure = QVariant::fromValue(const_cast<void *>(static_cast<const void *>(stop)));
        const QImage plain = page->renderToImage(resolution, resolution, -1, -1, -1, -1,
                                                 Poppler::Page::Rotation(renders.rotation), nullptr,
                                                 nullptr, stop ? stop_requested : nullptr, closure);
        // A stopped render can still return a partly drawn image, so the flag is read again before
        // the image is kept.
        if (plain.isNull() || (stop && stop->load())) {
            continue;
        }
        Worker::Derived derived =
            Worker::derive(renders.settings, plain, renders.inverted, true, renders.rotation);
        rendered.push_back({page_number, ask.slot, width, renders.rotation, renders.inverted, plain,
                            std::move(derived.inverted_copy), std::move(derived.thumbnail),
                            std::move(derived.inverted_thumbnail), page->label()});
    }
    return rendered;
}

}  // namespace

OpenedDocument open_document(const QString &file, const QList<QByteArray> &passwords, int centre) {
    OpenedDocument opened;
    opened.file = file;
    if (file.isNull()) {
        return opened;
    }
    // Stops at the first password that unlocks the document, and also when loading fails outright.
    // If none fits, the document from the last attempt stays, still locked, and is returned below
    // without failure text or sizes.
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
    // Here, so that the load never sets them while another thread renders
    // from this document.
    ResourceManager::set_render_hints(doc);
    const int count = std::max(doc->numPages(), 0);
    opened.page_count = count;
    if (count == 0) {
        opened.failure = "the document has no pages";
    }
    // With no pages, the inner min gives -1 and the outer max brings it back to 0; the loops below
    // then add nothing.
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
    // Leaves out leading pages that the loop above already covered: with a centre of 10 and
    // first_view_pages of 3, pages 0, 1 and 2 are added; with a centre of 2, none are.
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

void open_and_render(const QString &file, const QList<QByteArray> &passwords, int centre,
                     const FirstRenders &renders,
                     const std::function<bool(OpenedDocument &&opened)> &hand_over) {
    OpenedDocument opened = open_document(file, passwords, centre);
    Poppler::Document *doc = opened.pdf.doc.get();
    const bool rendering =
        !renders.pages.empty() && doc && !doc->isLocked() && opened.page_count > 0;
    std::shared_ptr<PendingRenders> pending;
    // Copied now, because opened is moved from at the hand-over and the rendering after it still
    // needs these values.
    const std::vector<OpenedDocument::Size> sizes = opened.sizes;
    const int centre_read = opened.centre;
    if (rendering) {
        pending = std::make_shared<PendingRenders>();
        opened.pending = pending;
        opened.pending_reads_document = true;
        // Counted before the document is handed over, so that whoever ends
        // the process sees this thread.
        PendingRenders::thread_started();
    }
    const bool handed = hand_over(std::move(opened));
    if (rendering) {
        // After a false result doc is not touched again; finish() and thread_returned() still run,
        // to balance the start counted above.
        if (handed) {
            pending->deliver(
                render_first_pages(doc, sizes, centre_read, renders, pending->stop_flag()));
        }
        pending->finish();
        PendingRenders::thread_returned();
    }
}
