#include "config/parse_key_sequence.h"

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
