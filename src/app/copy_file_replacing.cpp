#include "app/copy_file_replacing.h"

#include "config/commit_checked.h"
#include "document/open_regular_file.h"

#include <QFile>
#include <QSaveFile>

#include <memory>

bool copy_file_replacing(const QString &source, const QString &target, QString *reason) {
    const std::unique_ptr<QFile> in = open_regular_file(source, reason);
    if (!in) {
        return false;
    }
    // QSaveFile writes beside the target and renames over it on commit, so
    // the old target survives every failure up to the very last step.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        *reason = out.errorString();
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const qint64 n = in->read(buffer, sizeof buffer);
        if (n < 0) {
            *reason = in->errorString();
            return false;
        }
        if (n == 0) {
            break;
        }
        if (out.write(buffer, n) != n) {
            *reason = out.errorString();
            return false;
        }
    }
    if (!commit_checked(out)) {
        *reason = out.errorString();
        return false;
    }
    return true;
}
