#include "config/commit_checked.h"

#include <QSaveFile>

bool commit_checked(QSaveFile &file) {
    // Not cancelWriting(): it would put its own text over the reason. The
    // unpublished file is removed when `file` is destroyed.
    if (!file.flush()) {
        return false;
    }
    return file.commit();
}
