#include "document/prepare_poppler.h"

#include <poppler-qt5.h>

#include <QByteArray>
#include <QImage>

#include <memory>
#include <mutex>

namespace {

// A PDF with one empty page, its cross-reference table pointing at the
// objects' real offsets so that Poppler has nothing to repair or report.
QByteArray empty_page_pdf() {
    const QByteArray objects[] = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 72 72] >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QByteArray xref = "xref\n0 4\n0000000000 65535 f \n";
    int number = 1;
    for (const QByteArray &object : objects) {
        xref += QByteArray::number(pdf.size()).rightJustified(10, '0') + " 00000 n \n";
        pdf += QByteArray::number(number++) + " 0 obj\n" + object + "\nendobj\n";
    }
    const int xref_at = pdf.size();
    pdf += xref + "trailer\n<< /Size 4 /Root 1 0 R >>\nstartxref\n" + QByteArray::number(xref_at) +
           "\n%%EOF\n";
    return pdf;
}

}  // namespace

void prepare_poppler() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<Poppler::Document> doc(Poppler::Document::loadFromData(empty_page_pdf()));
        std::unique_ptr<Poppler::Page> page(doc ? doc->page(0) : nullptr);
        if (page) {
            // One pixel: what matters is that Poppler sets up its drawing
            // state once.
            page->renderToImage(1.0, 1.0);
        }
    });
}
