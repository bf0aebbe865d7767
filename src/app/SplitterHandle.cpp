#include "app/SplitterHandle.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>

SplitterHandle::SplitterHandle(Qt::Orientation orientation, QSplitter *parent)
    : QSplitterHandle(orientation, parent) {}

void SplitterHandle::paintEvent(QPaintEvent *event) {
    {
        // The painter must be gone before the base class opens its own.
        QPainter painter(this);
        const QPalette palette = QApplication::palette();
        painter.fillRect(rect(), palette.brush(palette.currentColorGroup(), QPalette::Window));
    }
    QSplitterHandle::paintEvent(event);
}
