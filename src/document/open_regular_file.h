#pragma once

#include <QString>

#include <memory>

class QFile;

// Opens `path` for reading when it is a regular file after following symbolic
// links; null otherwise, with the reason in *reason when given. A FIFO, a
// device or a directory is refused without opening it, and the descriptor is
// checked again after the open, so nothing swapped in between can block the
// caller either. The name goes to the system as QFile::encodeName gives it.
std::unique_ptr<QFile> open_regular_file(const QString &path, QString *reason = nullptr);
