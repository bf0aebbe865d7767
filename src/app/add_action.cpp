#include "app/add_action.h"

#include "app/Config.h"

#include <QAction>
#include <QWidget>

QKeySequence parse_key_sequence(const QString &text) {
    const QKeySequence sequence(text, QKeySequence::NativeText);
    // The toolkit turns a name it does not know into Qt::Key_unknown rather
    // than failing, and an unmapped key on the keyboard arrives as just that.
    for (int i = 0; i < sequence.count(); ++i) {
        if ((sequence[i] & ~Qt::KeyboardModifierMask) == Qt::Key_unknown) {
            return QKeySequence();
        }
    }
    return sequence;
}

void add_action(QWidget *target, const char *action_key, const char *slot, QObject *receiver) {
    const QStringList keys = Config::get_instance()->get_keys(QString::fromUtf8(action_key));
    for (const QString &key : keys) {
        auto *action = new QAction(target);
        action->setShortcut(parse_key_sequence(key));
        target->addAction(action);
        QObject::connect(action, SIGNAL(triggered()), receiver, slot);
    }
}
