#include "ResourceManagerProbe.h"
#include "fixtures.h"

#include "config/Config.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// A4 portrait, A5 landscape and a tall strip, in turn.
const QSizeF shapes[] = {{595, 842}, {595, 420}, {300, 1400}};

QString mixed_sizes(int pages, const QString &name) {
    PdfBuilder pdf;
    for (int i = 0; i < pages; ++i) {
        const QSizeF size = shapes[i % 3];
        pdf.page(size.width(), size.height()).text(40, 60, 12, QString("Page %1").arg(i + 1));
    }
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

bool all_sizes_known(const ResourceManager &res) {
    for (int i = 0; i < res.get_page_count(); ++i) {
        if (!res.is_page_size_known(i)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Only the sizes the first view needs are read when a document is opened;
// the others arrive from a thread of their own.
class TestPageSizes : public QObject {
    Q_OBJECT

private slots:
    void sizes_arrive_after_the_first_view_data() {
        QTest::addColumn<int>("start_page");
        QTest::newRow("first page") << 0;
        QTest::newRow("deep into the document") << 150;
        QTest::newRow("beyond the end") << 5000;
    }

    void sizes_arrive_after_the_first_view() {
        QFETCH(int, start_page);
        const QString file = mixed_sizes(200, "mixed_sizes.pdf");
        QVERIFY(!file.isEmpty());
        ResourceManager res(file, RenderSettings::from_config(), start_page);
        QCOMPARE(res.get_page_count(), 200);
        const int first = std::min(start_page, 199);
        // The first view's page and its neighbours have their own sizes at
        // once; a page far away is laid out like a known neighbour.
        for (int i : {first - 1, first, first + 1}) {
            if (i < 0 || i >= 200) {
                continue;
            }
            QVERIFY(res.is_page_size_known(i));
            QCOMPARE(res.get_page_width(i, false), float(shapes[i % 3].width()));
            QCOMPARE(res.get_page_height(i, false), float(shapes[i % 3].height()));
        }
        const int far = first < 100 ? 199 : 60;
        QVERIFY(!res.is_page_size_known(far));
        const float far_width = res.get_page_width(far, false);
        QVERIFY(far_width > 0);
        bool like_a_shape = false;
        for (const QSizeF &shape : shapes) {
            like_a_shape =
                like_a_shape || (far_width == float(shape.width()) &&
                                 res.get_page_height(far, false) == float(shape.height()));
        }
        QVERIFY(like_a_shape);

        QSignalSpy changed(&res, &ResourceManager::page_sizes_changed);
        QTRY_VERIFY(all_sizes_known(res));
        QVERIFY(changed.count() > 0);
        for (int i = 0; i < 200; ++i) {
            QCOMPARE(res.get_page_width(i, false), float(shapes[i % 3].width()));
            QCOMPARE(res.get_page_height(i, false), float(shapes[i % 3].height()));
        }
        QCOMPARE(res.get_min_aspect(false), float(300.0 / 1400.0));
        QCOMPARE(res.get_max_aspect(false), float(595.0 / 420.0));
    }

    // A reload, or the end of the manager, while sizes are still being read:
    // nothing of the old load arrives in the new one.
    void reload_while_sizes_are_read() {
        const QString file = mixed_sizes(600, "mixed_reload.pdf");
        QVERIFY(!file.isEmpty());
        {
            ResourceManager res(file);
            for (int i = 0; i < 3; ++i) {
                res.load(file, QByteArray());
            }
            QTRY_VERIFY(all_sizes_known(res));
            for (int i = 0; i < 600; i += 37) {
                QCOMPARE(res.get_page_width(i, false), float(shapes[i % 3].width()));
            }
        }
        // Destroyed at once after opening: the reader is stopped, not waited for.
        for (int i = 0; i < 3; ++i) {
            ResourceManager res(file);
        }
        QCoreApplication::processEvents();
    }
};

MORVALEN_TEST(TestPageSizes)
#include "test_page_sizes.moc"
