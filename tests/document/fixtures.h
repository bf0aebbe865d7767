#pragma once

#include "PdfBuilder.h"
#include "test_main.h"

#include <poppler-qt5.h>

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <memory>

#include <unistd.h>

namespace fixtures {

// Writes a fixture into the run's scratch directory and returns its path.
inline QString write(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

inline std::unique_ptr<Poppler::Document> open(const QString &path) {
    return std::unique_ptr<Poppler::Document>(Poppler::Document::load(path));
}

// A document whose page tree claims `missing` more pages than it holds:
// Poppler counts them but cannot create them. With `keep_kids` false the
// tree holds no page at all. Byte lengths are kept (while the count keeps
// its number of digits), so the cross-reference offsets stay valid.
inline QString with_missing_pages(const PdfBuilder &pdf, const QString &name, int missing,
                                  bool keep_kids = true) {
    QByteArray bytes = pdf.build();
    const int count = pdf.page_count();
    bytes.replace(QByteArray("/Count ") + QByteArray::number(count),
                  QByteArray("/Count ") + QByteArray::number(count + missing));
    if (!keep_kids) {
        int kids = bytes.indexOf("/Kids [") + 7;
        int end = bytes.indexOf("]", kids);
        for (int i = kids; i < end; ++i) {
            bytes[i] = ' ';
        }
    }
    QString path = test_support::scratch_dir() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        return QString();
    }
    return path;
}

using test_support::StderrCapture;

}  // namespace fixtures
