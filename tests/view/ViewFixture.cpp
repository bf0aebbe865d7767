/*
 * Builds the hosts that let page-view tests drive a layout or a canvas without the main window.
 * The layout hosts record every update callback and paint into an image on demand, while the
 * canvas host opens a real window and wires rendering signals to repaints. In each host the
 * document core is created before the view that points to it, and is destroyed after it.
 */
#include "ViewFixture.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"

#include <QFile>
#include <QPainter>
#include <QWindow>
#include <QtTest>

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace view_test {

LayoutHost::LayoutHost(const QString &file, int view_width, int view_height)
    : resources(new RecordingResources(file)),
      layout(new SingleLayout(resources.get(), main_view_slot, 0)),
      width(view_width),
      height(view_height) {
    // Set before the resize below, so that an update reported by the first layout pass is recorded
    // too. The callback keeps `this`, so the host must stay where it was built.
    layout->set_update_callback([this](int page, bool changed) {
        updates.push_back({page, changed});
    });
    layout->resize(width, height);
}

QImage LayoutHost::render(QColor background, bool replace) const {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    if (replace) {
        // Drawn pixels then overwrite the background, alpha included, instead of being blended
        // over it.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    layout->render(&painter);
    return image;
}

GridHost::GridHost(const QString &file, int view_width, int view_height, int columns,
                   const RenderSettings &settings)
    : resources(new RecordingResources(file, settings)),
      layout(new GridLayout(resources.get(), main_view_slot, 0, columns)),
      width(view_width),
      height(view_height) {
    layout->set_update_callback([this](int page, bool changed) {
        updates.push_back({page, changed});
    });
    layout->set_hit_store(&hits);
    layout->resize(width, height);
}

QImage GridHost::render(QColor background) const {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    layout->render(&painter);
    return image;
}

void GridHost::add_hits(int page, const QList<QRectF> &rects) {
    hits.insert(page, new QList<QRectF>(rects));
}

CanvasHost::CanvasHost(const QString &file, QSize size)
    : resources(new ResourceManager(file)), canvas(new Canvas(resources.get(), nullptr)) {
    QObject::connect(resources.get(), &ResourceManager::page_rendered, canvas.get(),
                     &Canvas::page_rendered);
    QObject::connect(canvas.get(), &Canvas::layout_updated, canvas.get(),
                     [this](int, bool) { canvas->update(); });
    canvas->resize(size);
    canvas->show();
    // A failed wait is only recorded here; tests check `exposed` before they send input.
    exposed = QTest::qWaitForWindowExposed(canvas.get());
}

QWindow *CanvasHost::window() const {
    return canvas->windowHandle();
}

Layout *CanvasHost::layout() const {
    return canvas->get_layout();
}

bool wait_for_page_data(ResourceManager *res, int page) {
    if (res->get_page(page, 100, main_view_slot) == nullptr) {
        return false;
    }
    // Gives back the page taken by the request above; only the links and text are of interest
    // here. A null page ends the wait at once with false.
    res->unlock_page(page);
    return QTest::qWaitFor([&] { return res->get_links(page) && res->get_text(page); }, 20000);
}

}  // namespace view_test
