#pragma once

#include <QString>

// Copies the regular file `source` to `target`, which is replaced only by a
// complete copy: any failure leaves it as it was. A source that is not a
// regular file (a FIFO or a device put in its place) is refused without
// blocking. On failure returns false with the reason in *reason.
bool copy_file_replacing(const QString &source, const QString &target, QString *reason);
