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
    : viewer(new Viewer(file)),
      layout(new SingleLayout(viewer.get(), 0, 0)),
      width(view_width),
      height(view_height) {
    layout->resize(width, height);
}

ResourceManager *LayoutHost::res() const {
    return viewer->get_res();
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

bool wait_for_page_data(ResourceManager *res, int page) {
    if (res->get_page(page, 100, 0) == nullptr) {
        return false;
    }
    res->unlock_page(page);
    return QTest::qWaitFor([&] { return res->get_links(page) && res->get_text(page); }, 20000);
}

}  // namespace view_test
