#include "app/linked_document.h"

#include <QDir>
#include <QFileInfo>

QString resolve_linked_document(const QString &from, const QString &target) {
    if (target.isEmpty()) {
        return QString();
    }
    // A PDF names the other file by a path, never a URL; a link of the other
    // kind names a file that does not exist here.
    QString path = target;
    if (QDir::isRelativePath(path)) {
        path = QDir(QFileInfo(from).absolutePath()).filePath(path);
    }
    const QFileInfo info(QDir::cleanPath(path));
    // No devices, pipes or directories: those could block or mean anything.
    if (!info.isFile()) {
        return QString();
    }
    return info.absoluteFilePath();
}

QStringList linked_document_arguments(const QString &file, int page) {
    QStringList arguments;
    if (page > 0) {
        arguments << "-p" << QString::number(page);
    }
    // The path is absolute, so it cannot pass for an option; the separator
    // makes sure of it.
    arguments << "--" << file;
    return arguments;
}
