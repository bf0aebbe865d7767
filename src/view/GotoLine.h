#pragma once

#include <QLineEdit>

class QIntValidator;

// The page-number field of the canvas: a whole number 1..page count, or a
// page label ("iv"), which the canvas looks up on Return. Hides itself when
// it loses the focus.
class GotoLine : public QLineEdit {
    Q_OBJECT

public:
    GotoLine(int page_count, QWidget *parent);

    void set_top(int n);
    // Digits only: the text is a page number, never a label.
    static bool is_page_number(const QString &text);

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    QIntValidator *validator;
};
