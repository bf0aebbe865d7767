#pragma once

#include "PdfBuilder.h"
#include "test_main.h"

#include <poppler-qt5.h>

#include <QString>

#include <memory>

namespace fixtures {

// Writes a fixture into the run's scratch directory and returns its path.
inline QString write(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

inline std::unique_ptr<Poppler::Document> open(const QString &path) {
    return std::unique_ptr<Poppler::Document>(Poppler::Document::load(path));
}

}  // namespace fixtures
