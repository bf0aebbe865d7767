#include "document/OpenedDocument.h"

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
    return static_cast<const std::atomic<bool> *>(closure.value<void *>())->load();
}

}  // namespace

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
        if (width <= 0 || !(wide > 0)) {
            continue;
        }
        // Another slot may want the same image.
        auto same =
            std::find_if(rendered.begin(), rendered.end(), [&](const OpenedDocument::Rendered &r) {
                return r.page == page_number && r.width == width;
            });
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
        const float resolution = float(width * 72.0 / double(wide));
        QVariant closure = QVariant::fromValue(const_cast<void *>(static_cast<const void *>(stop)));
        const QImage plain = page->renderToImage(resolution, resolution, -1, -1, -1, -1,
                                                 Poppler::Page::Rotation(renders.rotation), nullptr,
                                                 nullptr, stop ? stop_requested : nullptr, closure);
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

std::vector<OpenedDocument::Rendered> render_from_bytes(
    const QString &file, const QByteArray &password, const QByteArray &data,
    const std::vector<OpenedDocument::Size> &sizes, int centre, const FirstRenders &renders,
    const std::atomic<bool> *stop) {
    if (data.isNull() || renders.pages.empty()) {
        return {};
    }
    OpenedPdf own = open_pdf(file, password, data);
    if (!own.doc || own.doc->isLocked()) {
        return {};
    }
    ResourceManager::set_render_hints(own.doc.get());
    return render_first_pages(own.doc.get(), sizes, centre, renders, stop);
}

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
    // Here, so that the load never sets them while another thread renders
    // from this document.
    ResourceManager::set_render_hints(doc);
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
