#include "view/GotoLine.h"

#include <QIntValidator>

namespace {

// Numbers within bottom..top as QIntValidator takes them; any other text may
// be a label, which only the document can tell.
class PageValidator : public QIntValidator {
public:
    PageValidator(int bottom, int top, QObject *parent) : QIntValidator(bottom, top, parent) {}

    State validate(QString &input, int &pos) const override {
        if (!GotoLine::is_page_number(input.trimmed())) {
            return Acceptable;
        }
        return QIntValidator::validate(input, pos);
    }
};

}  // namespace

GotoLine::GotoLine(int page_count, QWidget *parent)
    : QLineEdit(parent), validator(new PageValidator(1, page_count, this)) {
    setValidator(validator);
}

void GotoLine::set_top(int n) {
    validator->setTop(n);
}

bool GotoLine::is_page_number(const QString &text) {
    for (const QChar c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

void GotoLine::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    hide();
}
