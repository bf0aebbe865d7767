#pragma once

#include "PdfBuilder.h"

#include <QByteArray>

namespace integration_fixtures {

// A one-page document of exactly `size` bytes: padding after the end marker
// stays within the tail Poppler searches for the cross-reference table.
inline QByteArray document_of_size(int size) {
    PdfBuilder pdf;
    pdf.page(300, 200).text(20, 100, 12, "downloaded");
    QByteArray bytes = pdf.build();
    if (bytes.size() < size) {
        bytes += QByteArray(size - bytes.size() - 1, ' ') + '\n';
    }
    return bytes;
}

}  // namespace integration_fixtures
