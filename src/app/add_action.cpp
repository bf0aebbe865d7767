#include "app/add_action.h"

#include "app/Config.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

void add_action(QWidget *target, const char *action_key, const char *slot, QObject *receiver) {
    const QStringList keys = Config::get_instance()->get_keys(QString::fromUtf8(action_key));
    for (const QString &key : keys) {
        auto *action = new QAction(target);
        // "W,E,E,E" is one sequence of four strokes, not four bindings.
        action->setShortcut(QKeySequence(key, QKeySequence::NativeText));
        target->addAction(action);
        QObject::connect(action, SIGNAL(triggered()), receiver, slot);
    }
}
