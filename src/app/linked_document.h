#pragma once

#include <QString>
#include <QStringList>

// The absolute path of the local document a link names: `target` as the
// link gives it, a relative one taken from the directory of `from` (the
// document holding the link). A null string when that is no regular file.
QString resolve_linked_document(const QString &from, const QString &target);

// The arguments of a new process of the program that shows `file` (an
// absolute path) on `page`, counted from 1; 0 leaves the page to that
// process.
QStringList linked_document_arguments(const QString &file, int page);
