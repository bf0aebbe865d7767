#pragma once

#include <QLineEdit>

class QIntValidator;

// The page-number field of the canvas: whole numbers 1..page count. Hides
// itself when it loses the focus.
class GotoLine : public QLineEdit {
    Q_OBJECT

public:
    GotoLine(int page_count, QWidget *parent);

    void set_top(int n);

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    QIntValidator *validator;
};
