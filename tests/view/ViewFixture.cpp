#include "ViewFixture.h"

#include "document/ResourceManager.h"

#include <QFile>
#include <QPainter>
#include <QtTest>

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace view_test {

LayoutHost::LayoutHost(const QString &file, int view_width, int view_height)
    : resources(new RecordingResources(file)),
      layout(new SingleLayout(resources.get(), 0, 0)),
      width(view_width),
      height(view_height) {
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
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    }
    layout->render(&painter);
    return image;
}

GridHost::GridHost(const QString &file, int view_width, int view_height, int columns,
                   const RenderSettings &settings)
    : resources(new RecordingResources(file, settings)),
      layout(new GridLayout(resources.get(), 0, 0, columns)),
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

bool wait_for_page_data(ResourceManager *res, int page) {
    if (res->get_page(page, 100, 0) == nullptr) {
        return false;
    }
    res->unlock_page(page);
    return QTest::qWaitFor([&] { return res->get_links(page) && res->get_text(page); }, 20000);
}

}  // namespace view_test
