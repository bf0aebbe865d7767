#include "ResourceManagerProbe.h"
#include "config/Config.h"
#include "document/RenderSettings.h"
#include "document/TextLine.h"
#include "document/TextSegment.h"
#include "document/invert_colors.h"
#include "fixtures.h"

#include <QRandomGenerator>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Generous upper bounds on waits for the render thread (sanitizer builds are
// slow); nothing depends on how long the work actually takes.
constexpr int wait_ms = 120000;

void request(ResourceManager &res, int page, int width, int slot = 0) {
    QVERIFY(res.get_page(page, width, ViewSlot(slot)));
    res.unlock_page(page);
}

QImage bare_render(const QString &file, int page, int width, int rotation) {
    auto doc = fixtures::open(file);
    ResourceManager::set_render_hints(doc.get());
    std::unique_ptr<Poppler::Page> p(doc->page(page));
    QSizeF size = p->pageSizeF();
    double points = rotation % 2 ? size.height() : size.width();
    float resolution = float(width * 72.0 / points);
    return p->renderToImage(resolution, resolution, -1, -1, -1, -1,
                            Poppler::Page::Rotation(rotation));
}

RenderSettings with_threads(int threads) {
    RenderSettings settings = RenderSettings::from_config();
    settings.render_threads = threads;
    return settings;
}

ViewSlot random_slot(QRandomGenerator &random) {
    return ViewSlot(random.bounded(int(view_slot_count)));
}

QImage inverted(QImage image) {
    const RenderSettings settings = RenderSettings::from_config();
    invert_colors(image, settings.contrast, settings.brightening);
    return image;
}

bool dark(const QImage &image, double fx, double fy) {
    return qGray(image.pixel(int(fx * image.width()), int(fy * image.height()))) < 128;
}

QStringList text_of(const PageText &text) {
    QStringList lines;
    for (const TextLine *line : *text) {
        QStringList words;
        for (const TextSegment *segment : line->segments) {
            for (Poppler::TextBox *w = segment->first_word; w; w = w->nextWord()) {
                words << w->text();
            }
        }
        lines << words.join(' ');
    }
    return lines;
}

}  // namespace

class TestWorker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void render_data();
    void render();
    void rotation_data();
    void rotation();
    void inversion_toggle_reuses_rendering();
    void inverted_thumbnail_at_first_switch();
    void two_slots_two_cycles();
    void locked_document_after_password();
    void failures_carry_on();
    void collapse_bounds_images();
    void replaced_file_renders_the_loaded_one();
    void stress();

private:
    QString numbered;
    QString quadrant;
};

void TestWorker::initTestCase() {
    PdfBuilder pdf = PdfBuilder::numbered(6);
    pdf.link_uri(QRectF(72, 700, 100, 20), "https://example.org/");
    numbered = fixtures::write(pdf, "worker_numbered.pdf");
    // Dark top-left quarter: shows which way an image is turned.
    PdfBuilder marked;
    marked.page(600, 800).rect(QRectF(0, 0, 300, 400), Qt::black);
    quadrant = fixtures::write(marked, "quadrant.pdf");
    QVERIFY(!numbered.isEmpty() && !quadrant.isEmpty());
}

void TestWorker::render_data() {
    QTest::addColumn<bool>("invert");
    QTest::newRow("plain colours") << false;
    QTest::newRow("inverted colours") << true;
}

void TestWorker::render() {
    QFETCH(bool, invert);
    ResourceManager res(numbered);
    if (invert) {
        res.toggle_invert_colors();
    }
    RenderLog log(res);
    // The last page, which carries the link.
    const int n = 5;
    request(res, n, 300);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{n}, wait_ms);

    const QImage expected = bare_render(numbered, n, 300, 0);
    const int thumbnail_size = Config::get_instance()->get_value("Settings/thumbnail_size").toInt();
    const bool thumbnail_filter =
        Config::get_instance()->get_value("Settings/thumbnail_filter").toBool();
    ResourceManagerProbe::with_record(res, n, [&](PageData &r) {
        QCOMPARE(r.inverted_colors, invert);
        QCOMPARE(r.img_width[0], 300);
        QCOMPARE(int(r.rotation[0]), 0);
        // The rendering is Poppler's own at the resolution for that width.
        const QImage &rendering = r.plain_image(main_view_slot);
        QCOMPARE(rendering, expected);
        QVERIFY(qAbs(rendering.width() - 300) <= 1);
        if (invert) {
            QCOMPARE(r.shown_image(main_view_slot), inverted(expected));
        } else {
            QVERIFY(r.inverted_copy(main_view_slot).isNull());
        }
        // The thumbnail matches the record's mode, its twin the other one.
        const QImage &plain = r.plain_thumbnail();
        QCOMPARE(plain, expected.scaled(
                            thumbnail_size, thumbnail_size, Qt::IgnoreAspectRatio,
                            thumbnail_filter ? Qt::SmoothTransformation : Qt::FastTransformation));
        // An inverted thumbnail only for a record shown inverted.
        if (invert) {
            QCOMPARE(r.thumbnail, inverted(plain));
        } else {
            QVERIFY(r.thumbnail_other.isNull());
        }
    });
    QCOMPARE(ResourceManagerProbe::rendered(res, 0), (std::set<int>{n}));

    QTRY_VERIFY_WITH_TIMEOUT(res.get_text(n), wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(res.get_links(n), wait_ms);
    const PageText text = res.get_text(n);
    QCOMPARE(text_of(text).value(0), QString("Page 6"));
    QCOMPARE(res.get_links(n)->size(), 1);
    QCOMPARE(res.get_links(n)->at(0)->linkType(), Poppler::Link::Browse);

    // Up to date: no request. Another width renders again, but links and
    // text stay those extracted the first time.
    PageData *page = res.get_page(n, 300, main_view_slot);
    res.unlock_page(n);
    QVERIFY(page);
    QVERIFY(ResourceManagerProbe::requests(res).empty());
    request(res, n, 200);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, (QList<int>{n, n}), wait_ms);
    ResourceManagerProbe::with_record(res, n, [&](PageData &r) { QCOMPARE(r.img_width[0], 200); });
    QCOMPARE(res.get_text(n), text);
}

void TestWorker::rotation_data() {
    QTest::addColumn<int>("rotation");
    // Where the page's dark top-left quarter lands in the rendered image.
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("y");
    QTest::newRow("upright") << 0 << 0.25 << 0.25;
    QTest::newRow("quarter turn") << 1 << 0.75 << 0.25;
    QTest::newRow("half turn") << 2 << 0.75 << 0.75;
    QTest::newRow("three quarters") << 3 << 0.25 << 0.75;
}

void TestWorker::rotation() {
    QFETCH(int, rotation);
    QFETCH(double, x);
    QFETCH(double, y);

    ResourceManager res(quadrant);
    res.rotate(rotation, false);
    RenderLog log(res);
    request(res, 0, 240);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), 1, wait_ms);

    qint64 thumbnail_key = 0;
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
        QCOMPARE(int(r.rotation[0]), rotation);
        QVERIFY(qAbs(r.img[0].width() - 240) <= 1);
        QCOMPARE(r.img[0].width() < r.img[0].height(), rotation % 2 == 0);
        QVERIFY(dark(r.img[0], x, y));
        QVERIFY(!dark(r.img[0], 1 - x, y));
        QVERIFY(!dark(r.img[0], x, 1 - y));
        // Square, and turned back to the page's unrotated orientation.
        const QImage &t = r.thumbnail;
        QCOMPARE(t.width(), t.height());
        QVERIFY(dark(t, 0.25, 0.25));
        QVERIFY(!dark(t, 0.75, 0.25));
        QVERIFY(!dark(t, 0.25, 0.75));
        QVERIFY(!dark(t, 0.75, 0.75));
        thumbnail_key = t.cacheKey();
    });

    // Another rotation renders again; the thumbnail is never remade.
    res.rotate(1);
    request(res, 0, 240);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), 2, wait_ms);
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
        QCOMPARE(int(r.rotation[0]), (rotation + 1) % 4);
        QCOMPARE(r.thumbnail.cacheKey(), thumbnail_key);
    });
}

void TestWorker::inversion_toggle_reuses_rendering() {
    ResourceManager res(numbered);
    RenderLog log(res);
    request(res, 0, 300);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{0}, wait_ms);
    qint64 rendering = 0;
    QImage plain_thumbnail;
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
        rendering = r.plain_image(main_view_slot).cacheKey();
        plain_thumbnail = r.plain_thumbnail();
    });

    res.toggle_invert_colors();
    PageData *page = res.get_page(0, 300, main_view_slot);
    QVERIFY(page);
    // The other mode's images come in at once: no inverted copy yet, but
    // the inverted thumbnail.
    QVERIFY(page->shown_image(main_view_slot).isNull());
    QCOMPARE(page->shown_thumbnail(), inverted(plain_thumbnail));
    res.unlock_page(0);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, (QList<int>{0, 0}), wait_ms);
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
        QCOMPARE(r.plain_image(main_view_slot).cacheKey(), rendering);
        QCOMPARE(r.shown_image(main_view_slot), inverted(r.plain_image(main_view_slot)));
    });

    // Back again: the stored rendering answers, with no cycle of its own;
    // the next signal is the one for page 2, queued after it.
    res.toggle_invert_colors();
    page = res.get_page(0, 300, main_view_slot);
    QCOMPARE(page->shown_image(main_view_slot).cacheKey(), rendering);
    res.unlock_page(0);
    request(res, 2, 300);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, (QList<int>{0, 0, 2}), wait_ms);
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
        QCOMPARE(r.shown_image(main_view_slot).cacheKey(), rendering);
        QVERIFY(!r.inverted_colors);
    });
}

// Pages are rendered without an inverted thumbnail; a record gets one when
// it is first shown inverted, at once, so that a page left with only its
// thumbnail still has a picture until it is rendered again.
void TestWorker::inverted_thumbnail_at_first_switch() {
    ResourceManager res(numbered);
    RenderLog log(res);
    request(res, 0, 300);
    request(res, 1, 300);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), 2, wait_ms);
    QImage plain[2];
    for (int n : {0, 1}) {
        ResourceManagerProbe::with_record(res, n, [&](PageData &r) {
            QVERIFY(!r.thumbnail.isNull());
            QVERIFY(r.thumbnail_other.isNull());
            plain[n] = r.thumbnail;
        });
    }
    // Only page 0's thumbnail is left.
    res.collapse(1, 1, main_view_slot);
    ResourceManagerProbe::with_record(res, 0, [](PageData &r) { QVERIFY(r.img[0].isNull()); });

    // What the first paint after the switch finds (read under the page lock,
    // checked after it is released).
    auto shown = [&res] {
        PageData *page = res.get_page(0, 300, main_view_slot);
        struct {
            QImage thumbnail, thumbnail_other;
            bool drawn_from_thumbnail;
        } found{page->thumbnail, page->thumbnail_other,
                page->get_image(main_view_slot) == &page->thumbnail};
        res.unlock_page(0);
        return found;
    };
    res.toggle_invert_colors();
    auto first = shown();
    QCOMPARE(first.thumbnail, inverted(plain[0]));
    QCOMPARE(first.thumbnail_other.cacheKey(), plain[0].cacheKey());
    QVERIFY(first.drawn_from_thumbnail);
    const qint64 inverted_thumbnail = first.thumbnail.cacheKey();
    // Page 1 has not been shown since the switch: nothing made for it.
    ResourceManagerProbe::with_record(res, 1, [](PageData &r) {
        QVERIFY(!r.inverted_colors);
        QVERIFY(r.thumbnail_other.isNull());
    });

    // Rendering page 0 again leaves its thumbnails alone.
    QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), 3, wait_ms);
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) {
        QCOMPARE(r.shown_image(main_view_slot), inverted(r.plain_image(main_view_slot)));
        QCOMPARE(r.inverted_thumbnail().cacheKey(), inverted_thumbnail);
        QCOMPARE(r.plain_thumbnail().cacheKey(), plain[0].cacheKey());
    });

    // Later switches exchange the two and make nothing.
    for (qint64 expected : {plain[0].cacheKey(), inverted_thumbnail}) {
        res.toggle_invert_colors();
        QCOMPARE(shown().thumbnail.cacheKey(), expected);
    }
}

void TestWorker::two_slots_two_cycles() {
    ResourceManager res(numbered);
    RenderLog log(res);
    // What each signal found stored: slot 0, slot 2.
    std::mutex seen_mutex;
    std::vector<std::pair<bool, bool>> seen;
    ResourceManagerProbe::connect_rendered(
        res, this,
        [&](int page) {
            auto stored = ResourceManagerProbe::with_record(res, page, [](PageData &r) {
                return std::pair{!r.img[0].isNull(), !r.img[2].isNull()};
            });
            std::lock_guard<std::mutex> lock(seen_mutex);
            seen.push_back(stored);
        },
        Qt::DirectConnection);

    RenderRequest both;
    both.width[0] = 300;
    both.width[2] = 150;
    ResourceManagerProbe::queue(res, 1, both);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, (QList<int>{1, 1}), wait_ms);
    {
        std::lock_guard<std::mutex> lock(seen_mutex);
        QCOMPARE(seen, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}}));
    }
    ResourceManagerProbe::with_record(res, 1, [&](PageData &r) {
        QCOMPARE(r.img_width[0], 300);
        QCOMPARE(r.img_width[2], 150);
        QVERIFY(r.img[1].isNull());
    });
    QCOMPARE(ResourceManagerProbe::rendered(res, 0), (std::set<int>{1}));
    QCOMPARE(ResourceManagerProbe::rendered(res, 2), (std::set<int>{1}));
}

void TestWorker::locked_document_after_password() {
    QString locked = PdfBuilder::make_locked_copy(
        numbered, test_support::scratch_dir() + "/worker_locked.pdf", "secret", "owner");
    QVERIFY(!locked.isEmpty());
    ResourceManager res(locked);
    QVERIFY(res.is_locked());
    res.load(res.get_file(), "secret");
    QVERIFY(!res.is_locked());
    RenderLog log(res);
    request(res, 3, 200);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{3}, wait_ms);
    QTRY_VERIFY_WITH_TIMEOUT(res.get_text(3), wait_ms);
    QCOMPARE(text_of(res.get_text(3)).value(0), QString("Page 4"));
}

void TestWorker::failures_carry_on() {
    PdfBuilder pdf;
    pdf.page(600, 800).text(72, 100, 12, "one").page(600, 800).page(600, 800);
    QString file = fixtures::with_missing_pages(pdf, "worker_missing.pdf", 1);
    fixtures::StderrCapture capture;
    ResourceManager res(file);
    QCOMPARE(res.get_page_count(), 4);
    RenderLog log(res);
    {
        // Every paint asks for the page again; it is reported once per load.
        request(res, 3, 200);
        QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);
        request(res, 3, 300);
        // Nothing to draw at width 0: dropped without a message.
        request(res, 1, 0);
        QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);
        // Served only after the cycles before it have ended.
        request(res, 0, 200);
        QTRY_COMPARE_WITH_TIMEOUT(log.pages, QList<int>{0}, wait_ms);
        QCOMPARE(capture.text(), QString("failed to load page 3\n"));
    }
    for (int page : {1, 3}) {
        ResourceManagerProbe::with_record(res, page, [&](PageData &r) {
            QVERIFY(r.img[0].isNull());
            QVERIFY(r.thumbnail.isNull());
            QCOMPARE(r.img_width[0], 0);
        });
    }
    QCOMPARE(ResourceManagerProbe::rendered(res, 0), (std::set<int>{0}));
    // The next paint of the failed page asks again (the threads stopped, so
    // that none takes the request first).
    ResourceManagerProbe::stop_worker(res);
    request(res, 3, 200);
    QCOMPARE(ResourceManagerProbe::requests(res).count(3), size_t(1));

    // A new load reports it anew, once. The view sits on page 1, which has
    // no image, so that the load does not render page 0 by itself before the
    // log below follows its worker.
    res.collapse(0, 3, main_view_slot);
    fixtures::StderrCapture reloaded;
    res.load(file, QByteArray());
    request(res, 3, 200);
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::requests(res).empty(), wait_ms);
    // Looked for in the record: the load queues page 0, the page it was on,
    // itself, and may announce it before any log could listen.
    request(res, 0, 200);
    QTRY_VERIFY_WITH_TIMEOUT(
        ResourceManagerProbe::with_record(
            res, 0, [](PageData &r) { return !r.img[0].isNull() && r.img_width[0] == 200; }),
        wait_ms);
    QCOMPARE(reloaded.text(), QString("failed to load page 3\n"));
}

// Paging through a long document with the collapse a layout makes after
// every paint keeps the slot-0 images inside its window.
void TestWorker::collapse_bounds_images() {
    QString file = fixtures::write(PdfBuilder::numbered(1000), "worker_1000.pdf");
    constexpr int threads = 4;
    ResourceManager res(file, with_threads(threads));
    QCOMPARE(res.get_page_count(), 1000);
    const int reach = 3 * Config::get_instance()->get_value("Settings/prefetch_count").toInt();
    QVERIFY(reach > 0);

    auto images = [&res] {
        std::set<int> pages;
        for (int p = 0; p < res.get_page_count(); ++p) {
            if (ResourceManagerProbe::with_record(res, p,
                                                  [](PageData &r) { return !r.img[0].isNull(); })) {
                pages.insert(p);
            }
        }
        return pages;
    };

    for (int page = 0; page < res.get_page_count(); ++page) {
        request(res, page, 40);
        res.collapse(page - reach, page + reach, main_view_slot);
        if (page % 25 != 0) {
            continue;
        }
        // Only the cycles in flight during the collapse, one per thread, may
        // store an image outside the window, until the next collapse drops it.
        int outside = 0;
        for (int p : images()) {
            outside += p < page - reach || p > page + reach;
        }
        QVERIFY2(outside <= threads,
                 qPrintable(QString("%1 images outside at page %2").arg(outside).arg(page)));
    }

    // Once the worker is idle, the images are exactly the window's.
    const int last = res.get_page_count() - 1;
    request(res, last, 41);
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::with_record(
                                 res, last, [](PageData &r) { return r.img_width[0] == 41; }),
                             wait_ms);
    res.collapse(last - reach, last + reach, main_view_slot);
    std::set<int> stored = images();
    QCOMPARE(ResourceManagerProbe::rendered(res, 0), stored);
    QVERIFY(!stored.empty());
    QVERIFY(*stored.begin() >= last - reach);
}

// The threads that open a document of their own after the file was replaced
// on the disk render the file the load opened, as the first thread does.
void TestWorker::replaced_file_renders_the_loaded_one() {
    constexpr int pages = 8;
    const QString file = fixtures::write(PdfBuilder::numbered(pages), "worker_replaced.pdf");
    const QString kept = test_support::scratch_dir() + "/worker_replaced_kept.pdf";
    QFile::remove(kept);
    QVERIFY(QFile::copy(file, kept));
    ResourceManager res(file, with_threads(4));
    RenderLog log(res);

    PdfBuilder other;
    for (int p = 0; p < pages; ++p) {
        other.page(600, 800).rect(QRectF(0, 0, 600, 800), Qt::black);
    }
    const QString replacement = fixtures::write(other, "worker_replacement.pdf");
    QVERIFY(!replacement.isEmpty());
    QVERIFY(std::rename(QFile::encodeName(replacement).constData(),
                        QFile::encodeName(file).constData()) == 0);

    std::map<int, RenderRequest> all;
    for (int p = 0; p < pages; ++p) {
        all[p].width[main_view_slot] = 200;
    }
    ResourceManagerProbe::queue(res, all);
    QTRY_COMPARE_WITH_TIMEOUT(log.pages.size(), pages, wait_ms);
    QVERIFY(ResourceManagerProbe::started_workers(res) > 1);
    for (int p = 0; p < pages; ++p) {
        const QImage expected = bare_render(kept, p, 200, 0);
        ResourceManagerProbe::with_record(
            res, p, [&](PageData &r) { QCOMPARE(r.plain_image(main_view_slot), expected); });
    }
}

// Everything the GUI thread does to a manager, in random order, while a pool
// of render threads runs: must end without a deadlock, a crash or a
// sanitizer report, with every request served.
void TestWorker::stress() {
    // Every third page links to the next, so that links differ by page.
    PdfBuilder pdf;
    for (int p = 0; p < 30; ++p) {
        pdf.page(300, 400).text(30, 50, 12, QString("Page %1").arg(p + 1));
        if (p % 3 == 0) {
            pdf.link_goto(QRectF(30, 40, 60, 14), p + 1, 0, 0);
        }
    }
    QString file = fixtures::write(pdf, "worker_stress.pdf");
    ResourceManager res(file, with_threads(4));
    auto log = std::make_unique<RenderLog>(res);
    QVector<int> link_counts;
    {
        std::unique_ptr<Poppler::Document> reference(Poppler::Document::load(file));
        for (int p = 0; p < reference->numPages(); ++p) {
            std::unique_ptr<Poppler::Page> page(reference->page(p));
            const QList<Poppler::Link *> links = page->links();
            link_counts << links.size();
            qDeleteAll(links);
        }
    }
    QVERIFY(std::count(link_counts.begin(), link_counts.end(), 0) < link_counts.size());
    QRandomGenerator random(1234);
    for (int step = 0; step < 600; ++step) {
        const int pages = res.get_page_count();
        const int page = random.bounded(pages);
        switch (random.bounded(10)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                PageData *record =
                    res.get_page(page, 60 + 20 * random.bounded(3), random_slot(random));
                QVERIFY(record);
                QImage *image = record->get_image(random_slot(random));
                if (image) {
                    QVERIFY(!image->isNull());
                }
                res.unlock_page(page);
                break;
            }
            case 4:
                res.collapse(page - 3, page + 3, random_slot(random));
                break;
            case 5:
                res.toggle_invert_colors();
                break;
            case 6:
                res.rotate(random.bounded(2) ? 1 : -1);
                break;
            case 7:
                // Built here when the render thread has not (or the page's
                // were dropped), while it may be building the same page.
                if (const PageText text =
                        random.bounded(2) ? res.get_text(page) : res.need_text(page)) {
                    text_of(text);
                }
                if (const PageLinks links = res.need_links(page)) {
                    QCOMPARE(links->size(), link_counts[page]);
                }
                break;
            case 8:
                if (random.bounded(8) == 0) {
                    res.load(res.get_file(), QByteArray());
                    log = std::make_unique<RenderLog>(res);
                }
                break;
            default:
                QCoreApplication::processEvents();
                break;
        }
    }
    QTRY_VERIFY_WITH_TIMEOUT(ResourceManagerProbe::idle(res), wait_ms);
    // Still serving.
    RenderLog last(res);
    request(res, 0, 77);
    QTRY_VERIFY_WITH_TIMEOUT(last.pages.contains(0), wait_ms);
    ResourceManagerProbe::with_record(res, 0, [&](PageData &r) { QCOMPARE(r.img_width[0], 77); });
}

MORVALEN_TEST(TestWorker)
#include "test_worker.moc"
