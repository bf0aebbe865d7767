/*
 * Turns each key sequence the configuration lists for an action into a QAction parented to the
 * target, connected by signature string because the slot arrives as text.
 */
#include "view/add_action.h"

#include "config/Config.h"
#include "config/parse_key_sequence.h"

#include <QAction>
#include <QWidget>

void add_action(QWidget *target, const char *action_key, const char *slot, QObject *receiver) {
    const QStringList keys = Config::get_instance()->get_keys(QString::fromUtf8(action_key));
    for (const QString &key : keys) {
        auto *action = new QAction(target);
        action->setShortcut(parse_key_sequence(key));
        target->addAction(action);
        QObject::connect(action, SIGNAL(triggered()), receiver, slot);
    }
}
