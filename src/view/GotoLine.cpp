#include "view/GotoLine.h"

#include <QIntValidator>

GotoLine::GotoLine(int page_count, QWidget *parent)
    : QLineEdit(parent), validator(new QIntValidator(1, page_count, this)) {
    setValidator(validator);
}

void GotoLine::set_top(int n) {
    validator->setTop(n);
}

void GotoLine::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    hide();
}
