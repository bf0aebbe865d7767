#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Poppler {
class Link;
}
class TextLine;

// A page's links and text model. Shared, so that a reader holding one keeps
// it while the record lets it go.
using PageLinks = std::shared_ptr<const QList<Poppler::Link *>>;
using PageText = std::shared_ptr<const QList<TextLine *>>;

// Take ownership of what Poppler and build_page_text return.
PageLinks make_page_links(QList<Poppler::Link *> links);
PageText make_page_text(QList<TextLine *> *text);

// The cached state of one page. `mutex` (the page lock) guards the images,
// img_width, rotation and inverted_colors; `links` and `text` are guarded by
// LoadedDocument::link_mutex: the render thread installs them, the GUI
// thread lets them go outside the pages around the views (a reader's copy
// keeps its own alive); `label` and `label_read` are guarded by link_mutex
// as well.
// width and height are written only while the document is opened.
//
// The rendering Poppler produced is always the non-inverted one: img[i] when
// inverted_colors is false, img_other[i] when it is true. Once a page has a
// thumbnail its plain one is kept for good; the inverted one exists only
// once the record has been shown inverted (null in thumbnail_other until
// then).
struct PageData {
    PageData() = default;
    PageData(const PageData &) = delete;
    PageData &operator=(const PageData &) = delete;

    // All of these are called with the page lock held.
    QImage *get_image(int index);
    int get_width(int index) const;
    int get_rotation(int index) const;
    void swap_colors();

    float width = 0;
    float height = 0;
    QImage img[3];
    QImage thumbnail;
    QImage img_other[3];
    QImage thumbnail_other;
    PageLinks links;
    // std::mutex rather than QMutex: Qt 5's futex-based mutex is invisible to
    // ThreadSanitizer, which then reports every guarded access as a race.
    std::mutex mutex;
    int img_width[3] = {0, 0, 0};
    std::int8_t rotation[3] = {0, 0, 0};
    bool inverted_colors = false;
    PageText text;
    // The page's own label (null when it has none, or it reads as the page
    // number), once label_read.
    QString label;
    bool label_read = false;
};
