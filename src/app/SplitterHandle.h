#pragma once

#include <QSplitterHandle>

class QPaintEvent;

// The main window has a translucent background, so the default handle, which
// paints only its grip, would let the desktop show through between the table
// of contents and the canvas. This one fills itself with the window colour
// first.
class SplitterHandle : public QSplitterHandle {
    Q_OBJECT

public:
    SplitterHandle(Qt::Orientation orientation, QSplitter *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
