#include "PdfBuilder.h"
#include "process_status.h"
#include "test_main.h"

#include "document/open_pdf.h"

#include <QFile>
#include <QtTest>

#include <poppler-qt5.h>

#include <memory>
#include <vector>

// A load opens one document per render thread and reader, all from the bytes
// read once.
class TestOpenPdf : public QObject {
    Q_OBJECT

private slots:
    // Each document reads the shared bytes in place: a copy per document
    // would hold the file in memory once per thread.
    void documents_share_the_bytes_read() {
        // One page of about 8 MB of drawing, uncompressed.
        PdfBuilder pdf;
        pdf.page(600, 800);
        for (int i = 0; i < 200000; ++i) {
            pdf.rect(QRectF(i % 600, (i / 600) % 800, 1, 1), QColor(i % 256, 0, 0));
        }
        const QString path = pdf.write(test_support::scratch_dir() + "/open_pdf_large.pdf");
        QVERIFY(!path.isEmpty());
        const qint64 file_size = QFileInfo(path).size();
        QVERIFY(file_size > 6 << 20);

        OpenedPdf first = open_pdf(path, QByteArray());
        QVERIFY(first.doc);
        QCOMPARE(first.data.size(), file_size);
        const qint64 before = process_status_bytes("VmRSS");
        QVERIFY(before > 0);
        std::vector<OpenedPdf> others;
        for (int i = 0; i < 6; ++i) {
            others.push_back(open_pdf(path, QByteArray(), first.data));
            QVERIFY(others.back().doc);
            std::unique_ptr<Poppler::Page> page(others.back().doc->page(0));
            QVERIFY(page);
            QCOMPARE(page->pageSizeF(), QSizeF(600, 800));
        }
        const qint64 grown = process_status_bytes("VmRSS") - before;
        QVERIFY2(grown < file_size,
                 qPrintable(QString("six documents of a %1 byte file took %2 bytes")
                                .arg(file_size)
                                .arg(grown)));
    }
};

MORVALEN_TEST(TestOpenPdf)
#include "test_open_pdf.moc"
