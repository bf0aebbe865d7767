#pragma once

#include <QSplitter>

// Holds the table of contents and the canvas side by side. Its only job
// beyond QSplitter is to hand out opaque handles (see SplitterHandle).
class Splitter : public QSplitter {
    Q_OBJECT

public:
    explicit Splitter(QWidget *parent = nullptr);

protected:
    QSplitterHandle *createHandle() override;
};
