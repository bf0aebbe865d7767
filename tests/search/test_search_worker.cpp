#include "SearchFixture.h"

#include "document/open_pdf.h"
#include "search/SearchBar.h"
#include "search/SearchWorker.h"
#include "search/WakeGate.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>

#include <atomic>
#include <thread>
#include <utility>

#include <sys/stat.h>

using search_test::SearchHost;
using test_support::ScopedSetting;

namespace {

const char user_password[] = "dace42";

// Ten pages; page i holds "alpha" hits_on(i) times, page 5 none.
int hits_on(int page) {
    return page == 5 ? 0 : page % 3 + 1;
}

QString alpha_pages(int pages) {
    PdfBuilder pdf;
    for (int p = 0; p < pages; ++p) {
        pdf.page(600, 800).text(72, 72, 12, QString("Page %1").arg(p + 1));
        for (int i = 0; i < hits_on(p); ++i) {
            pdf.text(72, 120 + 30 * i, 12, "an alpha here");
        }
    }
    return search_test::write_pdf(pdf, QString("alpha%1.pdf").arg(pages));
}

// Long enough that a pass, even in eight slices, is still running when the
// test acts on its first hits: every page has "page" in its heading.
QString long_document() {
    static QString path;
    if (path.isEmpty()) {
        path = search_test::write_pdf(PdfBuilder::numbered(600, PdfBuilder::Density::Dense),
                                      "long.pdf");
    }
    return path;
}

// Forty-eight pages with hits on most, in numbers that vary from page to
// page and place: page i holds "alpha" many_hits_on(i) times.
int many_hits_on(int page) {
    return (page * 7) % 5 == 0 ? 0 : (page * 7) % 5;
}

QString many_hit_pages() {
    static QString path;
    if (path.isEmpty()) {
        PdfBuilder pdf;
        for (int p = 0; p < 48; ++p) {
            pdf.page(600, 800).text(72, 72, 12, QString("Page %1").arg(p + 1));
            for (int i = 0; i < many_hits_on(p); ++i) {
                pdf.text(72 + 40 * i, 120 + 60 * i + p, 12, "alpha");
            }
        }
        path = search_test::write_pdf(pdf, "many-hits.pdf");
    }
    return path;
}

// A page whose search takes long: thousands of tiny runs of text.
void add_slow_text(PdfBuilder &pdf) {
    for (int row = 0; row < 200; ++row) {
        for (int column = 0; column < 60; ++column) {
            pdf.text(5 + column * 9.8, 10 + row * 3.9, 2, "xq");
        }
    }
}

// Waits for the first hits of a pass on long_document() to reach the bar,
// looking more often than QTRY_VERIFY does: a pass in slices is over soon.
bool first_hits_arrive(SearchHost &host) {
    return QTest::qWaitFor([&host] { return !host.bar->get_hits()->empty(); }, 30000);
}

QString done_text(const QString &case_word, int hits) {
    return QString("[%1] done, %2 hits").arg(case_word, QString::number(hits));
}

bool is_done_text(const QString &entry) {
    return entry.startsWith('[') && entry.contains("] done, ");
}

// A worker of its own over `file` in `slices` slices, with a log, that has
// run one pass for `term`.
struct Pass {
    Pass(const QString &file, int slices, const QString &term, int start, bool forward)
        : worker(open_pdf(file, QByteArray()), file, slices) {
        log.attach(&worker);
        worker.search(term, start, forward);
        worker.start();
    }
    // False when the pass did not end in time.
    bool finish() {
        return QTest::qWaitFor([this] { return is_done_text(log.last()); }, 120000);
    }

    SearchWorker worker;
    search_test::SignalLog log;
};

// The progress texts of a pass over `pages` pages of which `failed` could
// not be loaded, in a log that starts with the pass's "clear": one after
// every page searched, counting the pages finished before it (a share that
// never falls), and every text counting exactly the hits sent before it. Empty
// when they do; otherwise what is wrong.
QString check_progress(const QStringList &log, int pages, int failed) {
    static const QRegularExpression progress("^\\[[a-zA-Z ]+\\] (\\d+)% searched, (\\d+) hits$");
    int sent = 0;
    int texts = 0;
    int last_percent = -1;
    for (int i = 2; i < log.size(); ++i) {
        if (log[i].startsWith("hits ")) {
            sent += log[i].section(": ", 1).toInt();
            continue;
        }
        const QRegularExpressionMatch match = progress.match(log[i]);
        if (!match.hasMatch()) {
            continue;
        }
        ++texts;
        const int percent = match.captured(1).toInt();
        if (percent < last_percent) {
            return QString("%1 after %2").arg(log[i]).arg(last_percent);
        }
        if (failed == 0 && percent != (texts - 1) * 100 / pages) {
            return QString("%1 as text %2").arg(log[i]).arg(texts);
        }
        last_percent = percent;
        if (match.captured(2).toInt() != sent) {
            return QString("%1 after %2 hits sent").arg(log[i]).arg(sent);
        }
    }
    if (texts != pages - failed) {
        return QString("%1 progress texts").arg(texts);
    }
    return QString();
}

}  // namespace

// The search thread's signals, in the order it sends them, for real passes
// over fixture documents.
class TestSearchWorker : public QObject {
    Q_OBJECT

private slots:
    void one_page_with_hits();
    void pass_order_data();
    void pass_order();
    void slices_find_what_one_finds_data();
    void slices_find_what_one_finds();
    void first_hit_waits_for_the_pages_before_it_data();
    void first_hit_waits_for_the_pages_before_it();
    void opens_no_more_documents_than_it_searches_data();
    void opens_no_more_documents_than_it_searches();
    void slice_count_data();
    void slice_count();
    void empty_term();
    void start_page_beyond_the_search_document();
    void document_without_pages();
    void pages_that_fail_to_load_data();
    void pages_that_fail_to_load();
    void case_rule_data();
    void case_rule();
    void case_rule_in_a_search_data();
    void case_rule_in_a_search();
    void new_term_during_a_pass_data();
    void new_term_during_a_pass();
    void requests_before_the_thread_looks_make_one_pass();
    void wakes_before_a_pass_count_once();
    void shutdown_during_a_pass();
    void reload_during_a_search_data();
    void reload_during_a_search();
    void background_reload_during_a_search_data();
    void background_reload_during_a_search();
    void background_open_that_fails_data();
    void background_open_that_fails();
    void retired_worker_closes_its_documents_as_it_returns_data();
    void retired_worker_closes_its_documents_as_it_returns();
    void closing_with_workers_still_searching();
    void locked_document_until_the_right_password();
    void opens_what_the_main_document_opens_data();
    void opens_what_the_main_document_opens();
};

// A lower-case term finds every capitalisation; the label reads the start
// text, one progress text and the done text, and the hits are where the
// words are.
void TestSearchWorker::one_page_with_hits() {
    PdfBuilder pdf;
    pdf.page(600, 800)
        .text(72, 100, 20, "pdf", PdfFont::Courier)
        .text(72, 200, 20, "a Pdf here", PdfFont::Courier)
        .text(72, 300, 20, "PDF", PdfFont::Courier);
    SearchHost host(search_test::write_pdf(pdf, "three.pdf"));
    QVERIFY(host.bar->is_valid());
    host.search("pdf");
    QTRY_VERIFY(host.log->last() == done_text("no case", 3));
    QCOMPARE(host.log->entries(),
             QStringList({"clear", "[no case] 0% searched, 0 hits", "hits 0: 3",
                          "[no case] 0% searched, 3 hits", "[no case] done, 3 hits"}));

    const QList<QRectF> found = host.log->lists().at(0);
    const QRectF expected[] = {pdf.words(0)[0].box, pdf.words(0)[2].box, pdf.words(0)[4].box};
    for (int i = 0; i < 3; ++i) {
        QVERIFY2(qAbs(found[i].left() - expected[i].left()) < 1 &&
                     qAbs(found[i].right() - expected[i].right()) < 1 &&
                     qAbs(found[i].center().y() - expected[i].center().y()) < 2,
                 qPrintable(QString("hit %1").arg(i)));
    }
    // The list reached the bar's store, and the label follows the worker.
    QTRY_COMPARE(SearchBarProbe::label(*host.bar), done_text("no case", 3));
    const QList<QRectF> *stored = host.bar->get_hits()->get(0);
    QVERIFY(stored != nullptr);
    QCOMPARE(*stored, found);
}

void TestSearchWorker::pass_order_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QList<int>>("order");
    QTest::newRow("forward from 3") << 10 << 3 << true << QList<int>{3, 4, 5, 6, 7, 8, 9, 0, 1, 2};
    QTest::newRow("forward from 0") << 10 << 0 << true << QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    QTest::newRow("backward from 0")
        << 10 << 0 << false << QList<int>{0, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    QTest::newRow("backward from 6")
        << 10 << 6 << false << QList<int>{6, 5, 4, 3, 2, 1, 0, 9, 8, 7};
    // Seven pages: the percentages are truncated (14, 28, 42, ...).
    QTest::newRow("seven pages from 5") << 7 << 5 << true << QList<int>{5, 6, 0, 1, 2, 3, 4};
    QTest::newRow("one page backward") << 1 << 0 << false << QList<int>{0};
}

// Every page once, wrapping around; a page without hits sends no list but a
// progress text; the percentage counts the pages searched before. On one
// thread every text follows the page it counts.
void TestSearchWorker::pass_order() {
    QFETCH(int, pages);
    QFETCH(int, start);
    QFETCH(bool, forward);
    QFETCH(QList<int>, order);
    ScopedSetting one_thread("Settings/search_threads", 1);
    SearchHost host(alpha_pages(pages));
    host.search("alpha", start, forward);

    QStringList expected{"clear", "[no case] 0% searched, 0 hits"};
    int total = 0;
    for (int k = 0; k < order.size(); ++k) {
        const int page = order[k];
        if (hits_on(page) > 0) {
            expected << QString("hits %1: %2").arg(page).arg(hits_on(page));
            total += hits_on(page);
        }
        expected << QString("[no case] %1% searched, %2 hits").arg(k * 100 / pages).arg(total);
    }
    expected << done_text("no case", total);
    QTRY_VERIFY(is_done_text(host.log->last()));
    QCOMPARE(host.log->entries(), expected);
}

void TestSearchWorker::slices_find_what_one_finds_data() {
    QTest::addColumn<int>("slices");
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("forward");
    QTest::newRow("2 slices forward from 0") << 2 << 0 << true;
    QTest::newRow("4 slices forward from 17") << 4 << 17 << true;
    QTest::newRow("8 slices forward from the last page") << 8 << 47 << true;
    QTest::newRow("3 slices backward from 0") << 3 << 0 << false;
    QTest::newRow("8 slices backward from 30") << 8 << 30 << false;
    QTest::newRow("more slices than cores, backward from 5") << 32 << 5 << false;
}

// A pass in slices sends the same lists, rectangle for rectangle, in the
// same order as a pass on one thread, and the same done text; its progress
// texts count the pages finished and the hits sent.
void TestSearchWorker::slices_find_what_one_finds() {
    QFETCH(int, slices);
    QFETCH(int, start);
    QFETCH(bool, forward);
    Pass one(many_hit_pages(), 1, "alpha", start, forward);
    Pass many(many_hit_pages(), slices, "alpha", start, forward);
    QVERIFY(one.finish());
    QVERIFY(many.finish());

    const QStringList expected = one.log.entries().filter(QRegularExpression("^hits "));
    QVERIFY(expected.size() > 30);
    QCOMPARE(many.log.entries().filter(QRegularExpression("^hits ")), expected);
    QVERIFY(one.log.lists() == many.log.lists());
    QCOMPARE(many.log.last(), one.log.last());
    QCOMPARE(many.log.entries().mid(0, 2), one.log.entries().mid(0, 2));
    const QString wrong = check_progress(many.log.entries(), 48, 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestSearchWorker::first_hit_waits_for_the_pages_before_it_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<int>("slow");  // the page with hits right after the start
    QTest::newRow("forward") << 2 << true << 3;
    QTest::newRow("backward") << 5 << false << 4;
}

// The page after the start page is slow to search; another slice finishes
// the page after it, which has hits too, before it. Those hits wait: the
// first list the bar receives is the slow page's, and the view lands there,
// not on the second page with hits.
void TestSearchWorker::first_hit_waits_for_the_pages_before_it() {
    QFETCH(int, start);
    QFETCH(bool, forward);
    QFETCH(int, slow);
    PdfBuilder pdf;
    for (int p = 0; p < 8; ++p) {
        pdf.page(600, 800).text(72, 790, 12, QString("Page %1").arg(p + 1));
        if (p == slow) {
            add_slow_text(pdf);
        }
        if (p != start) {
            pdf.text(300, 790, 12, "one alpha");
        }
    }
    ScopedSetting two_threads("Settings/search_threads", 2);
    SearchHost host(search_test::write_pdf(pdf, QString("slow-%1.pdf").arg(slow)));
    // A first pass opens the second slice's document.
    host.search("nothing", start, forward);
    QTRY_VERIFY_WITH_TIMEOUT(host.log->last() == done_text("no case", 0), 60000);
    host.log->clear();

    host.search("alpha", start, forward);
    QTRY_VERIFY_WITH_TIMEOUT(host.log->last() == done_text("no case", 7), 60000);
    const QStringList log = host.log->entries();
    const QStringList hits = log.filter(QRegularExpression("^hits "));
    QCOMPARE(hits.first(), QString("hits %1: 1").arg(slow));
    const int next = forward ? slow + 1 : slow - 1;
    QCOMPARE(hits.at(1), QString("hits %1: 1").arg(next));
    // Two pages were finished, the start page and a later one with hits,
    // while no list had been sent.
    const int early = log.indexOf("[no case] 12% searched, 0 hits");
    QVERIFY2(early >= 0 && early < log.indexOf(hits.first()),
             qPrintable("no page after the slow one was finished before it: " + log.join(" | ")));
    const QString wrong = check_progress(log, 8, 0);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    QTRY_COMPARE(int(host.bar->get_hits()->get_hits().size()), 7);
    QCOMPARE(host.layout()->get_page(), slow);
}

void TestSearchWorker::opens_no_more_documents_than_it_searches_data() {
    QTest::addColumn<int>("pages");
    QTest::addColumn<int>("slices");
    QTest::addColumn<int>("documents");
    QTest::newRow("one page, eight slices") << 1 << 8 << 1;
    QTest::newRow("three pages, eight slices") << 3 << 8 << 3;
    QTest::newRow("ten pages, four slices") << 10 << 4 << 4;
    QTest::newRow("ten pages, one slice") << 10 << 1 << 1;
}

// The slices' documents are opened by a pass that has pages for them, never
// more than the document has pages, kept for the next pass, and closed with
// the worker: counted by the worker, and by the descriptors open on the
// file, which a document read into memory does not keep.
void TestSearchWorker::opens_no_more_documents_than_it_searches() {
    QFETCH(int, pages);
    QFETCH(int, slices);
    QFETCH(int, documents);
    const QString path = QFileInfo(alpha_pages(pages)).canonicalFilePath();
    auto open_on_file = [&path] {
        int count = 0;
        const QDir fds("/proc/self/fd");
        for (const QString &fd :
             fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            count += QFile::symLinkTarget(fds.filePath(fd)) == path ? 1 : 0;
        }
        return count;
    };
    QCOMPARE(open_on_file(), 0);
    {
        SearchWorker worker(open_pdf(path, QByteArray()), path, slices);
        search_test::SignalLog log;
        log.attach(&worker);
        worker.start();
        QTRY_COMPARE(log.last(), QString("done."));
        QCOMPARE(worker.documents_open(), 1);
        QVERIFY(open_on_file() <= 1);

        for (int pass = 0; pass < 2; ++pass) {
            log.clear();
            worker.search(pass == 0 ? "alpha" : "Page", pass, true);
            QTRY_VERIFY_WITH_TIMEOUT(is_done_text(log.last()), 60000);
            QCOMPARE(worker.documents_open(), documents);
            QVERIFY(open_on_file() <= documents);
        }
    }
    QCOMPARE(open_on_file(), 0);
}

void TestSearchWorker::slice_count_data() {
    QTest::addColumn<int>("setting");
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("slices");
    QTest::newRow("0: one per core") << 0 << 4 << 4;
    QTest::newRow("0: at most 8") << 0 << 15 << 8;
    QTest::newRow("0 on one core") << 0 << 1 << 1;
    QTest::newRow("0, cores unknown") << 0 << -1 << 1;
    QTest::newRow("1: one thread") << 1 << 15 << 1;
    QTest::newRow("more than the cores") << 12 << 4 << 12;
    QTest::newRow("the largest setting") << 64 << 15 << 64;
}

void TestSearchWorker::slice_count() {
    QFETCH(int, setting);
    QFETCH(int, cores);
    QFETCH(int, slices);
    QCOMPARE(SearchWorker::slice_count(setting, cores), slices);
}

// After a search, Enter on an empty line: the store is emptied and the label
// goes back to "done.".
void TestSearchWorker::empty_term() {
    SearchHost host(alpha_pages(10));
    host.search("alpha");
    QTRY_VERIFY(is_done_text(host.log->last()));
    QTRY_VERIFY(!host.bar->get_hits()->empty());
    host.log->clear();

    host.search("");
    QTRY_COMPARE(host.log->entries(), QStringList({"clear", "done."}));
    QTRY_VERIFY(host.bar->get_hits()->empty());
    QTRY_COMPARE(SearchBarProbe::label(*host.bar), QString("done."));
}

// The file changed between the two opens: the shown page lies beyond the
// search document. The pass starts on its last page and still ends.
void TestSearchWorker::start_page_beyond_the_search_document() {
    SearchHost host(alpha_pages(10), alpha_pages(4));
    host.search("alpha", 8);
    QTRY_VERIFY(is_done_text(host.log->last()));
    QCOMPARE(host.log->entries().filter("hits "),
             QStringList({"hits 3: 1", "hits 0: 1", "hits 1: 2", "hits 2: 3"}));
    QCOMPARE(host.log->last(), done_text("no case", 7));
}

void TestSearchWorker::document_without_pages() {
    PdfBuilder pdf;
    SearchHost host(search_test::write_pdf(pdf, "no-pages.pdf"));
    QVERIFY(host.bar->is_valid());
    host.search("anything");
    QTRY_VERIFY(is_done_text(host.log->last()));
    QCOMPARE(host.log->entries(),
             QStringList({"clear", "[no case] 0% searched, 0 hits", "[no case] done, 0 hits"}));
}

void TestSearchWorker::pages_that_fail_to_load_data() {
    QTest::addColumn<int>("slices");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four slices") << 4;
}

// A page count larger than the page tree: pages 3 and 4 cannot be loaded.
// Each is reported once and skipped without a progress text; the rest of the
// pass goes on, and the hits after them are not held back.
void TestSearchWorker::pages_that_fail_to_load() {
    QFETCH(int, slices);
    PdfBuilder pdf;
    for (int p = 0; p < 3; ++p) {
        pdf.page(600, 800).text(72, 100, 12, "one alpha");
    }
    QByteArray bytes = pdf.build();
    QVERIFY(bytes.contains("/Count 3"));
    bytes.replace("/Count 3", "/Count 5");
    const QString path = test_support::scratch_dir() + "/short-tree.pdf";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();

    ScopedSetting threads("Settings/search_threads", slices);
    SearchHost host(path);
    QVERIFY(host.bar->is_valid());
    // The main document's core reports the pages too, as it opens them.
    test_support::StderrCapture capture;
    host.search("alpha", 1);
    QTRY_VERIFY(is_done_text(host.log->last()));
    const QString reported = capture.text();
    const QStringList log = host.log->entries();
    if (slices == 1) {
        QCOMPARE(log, QStringList({"clear", "[no case] 0% searched, 0 hits", "hits 1: 1",
                                   "[no case] 0% searched, 1 hits", "hits 2: 1",
                                   "[no case] 20% searched, 2 hits", "hits 0: 1",
                                   "[no case] 80% searched, 3 hits", "[no case] done, 3 hits"}));
    }
    QCOMPARE(log.filter(QRegularExpression("^hits ")),
             QStringList({"hits 1: 1", "hits 2: 1", "hits 0: 1"}));
    QCOMPARE(log.last(), done_text("no case", 3));
    const QString wrong = check_progress(log, 5, 2);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(reported.count("failed to load page 3\n"), 1);
    QCOMPARE(reported.count("failed to load page 4\n"), 1);
}

void TestSearchWorker::case_rule_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<bool>("sensitive");
    QTest::newRow("lower case") << "pdf" << false;
    QTest::newRow("one capital") << "Pdf" << true;
    QTest::newRow("all capitals") << "PDF" << true;
    QTest::newRow("capital Z, last of A-Z") << "zZ" << true;
    QTest::newRow("signs around A-Z") << "@[`{" << false;
    QTest::newRow("digits and blanks") << "19 99" << false;
    QTest::newRow("small e acute") << QString::fromUtf8("\u00e9lan") << false;
    QTest::newRow("capital E acute") << QString::fromUtf8("\u00c9lan") << true;
    QTest::newRow("Greek capital omega") << QString::fromUtf8("\u03a9") << true;
    QTest::newRow("sharp s") << QString::fromUtf8("\u00df") << false;
    // Title case (Lt) is not upper case (Lu).
    QTest::newRow("title case Dz") << QString::fromUtf8("\u01c5") << false;
    // Tested per UTF-16 code unit: the surrogates of a capital beyond the
    // basic plane are not letters.
    QTest::newRow("mathematical capital A") << QString::fromUtf8("\U0001d400") << false;
    QTest::newRow("empty") << QString() << false;
}

void TestSearchWorker::case_rule() {
    QFETCH(QString, term);
    QFETCH(bool, sensitive);
    QCOMPARE(SearchWorker::is_case_sensitive(term), sensitive);
}

void TestSearchWorker::case_rule_in_a_search_data() {
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("case_word");
    QTest::addColumn<int>("hits");
    QTest::newRow("pdf") << "pdf"
                         << "no case" << 3;
    QTest::newRow("Pdf") << "Pdf"
                         << "Case" << 1;
    QTest::newRow("PDF") << "PDF"
                         << "Case" << 1;
    QTest::newRow("capital E acute") << QString::fromUtf8("\u00c9lan") << "Case" << 1;
    QTest::newRow("lan") << "lan"
                         << "no case" << 3;
}

// The rule decides the flag the pages are searched with.
void TestSearchWorker::case_rule_in_a_search() {
    QFETCH(QString, term);
    QFETCH(QString, case_word);
    QFETCH(int, hits);
    PdfBuilder pdf;
    pdf.page(600, 800)
        .text(72, 100, 12, "pdf Pdf PDF")
        .text(72, 140, 12, QString::fromUtf8("\u00e9lan \u00c9lan \u00c9LAN"));
    SearchHost host(search_test::write_pdf(pdf, "cases.pdf"));
    host.search(term);
    QTRY_VERIFY(is_done_text(host.log->last()));
    QCOMPARE(host.log->last(), done_text(case_word, hits));
    QCOMPARE(host.log->entries().at(1), QString("[%1] 0% searched, 0 hits").arg(case_word));
}

void TestSearchWorker::new_term_during_a_pass_data() {
    QTest::addColumn<int>("slices");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four slices") << 4;
}

// A new term during a pass: the old pass ends after the pages in hand with
// its done text, nothing of it comes after that text, the next signal starts
// the new pass, and the store ends up with the new term's hits only.
void TestSearchWorker::new_term_during_a_pass() {
    QFETCH(int, slices);
    ScopedSetting threads("Settings/search_threads", slices);
    SearchHost host(long_document());
    host.search("page");
    QVERIFY(first_hits_arrive(host));
    // "Page 7" in the headings of pages 7 and 70 to 79, counted from 1.
    host.search("Page 7", 200);
    QTRY_VERIFY_WITH_TIMEOUT(host.log->last() == done_text("Case", 11), 60000);

    const QStringList log = host.log->entries();
    const int old_done = log.indexOf(QRegularExpression("\\[no case\\] done, .*"));
    QVERIFY(old_done > 0);
    int old_hits = 0;
    int old_pages = 0;
    for (int i = 0; i < old_done; ++i) {
        if (log[i].startsWith("hits ")) {
            old_hits += log[i].section(": ", 1).toInt();
        } else if (log[i].contains("% searched, ") && !log[i].contains("0% searched, 0 hits")) {
            ++old_pages;
        }
    }
    // The old pass was cut short, and its done text counts what it reported.
    QVERIFY2(old_pages < 600, qPrintable(QString::number(old_pages)));
    QCOMPARE(log[old_done], done_text("no case", old_hits));
    QCOMPARE(log[old_done + 1], QString("clear"));
    QCOMPARE(log[old_done + 2], QString("[Case] 0% searched, 0 hits"));
    QCOMPARE(log.mid(old_done + 1).filter(QRegularExpression("^\\[no case\\]")), QStringList());

    // Page 200 first, then on, wrapping to page 6 ("Page 7").
    QStringList new_hits = log.mid(old_done + 1).filter(QRegularExpression("^hits "));
    QStringList expected;
    for (int page = 69; page <= 78; ++page) {
        expected << QString("hits %1: 1").arg(page);
    }
    expected.prepend("hits 6: 1");
    QCOMPARE(new_hits, expected);
    QTRY_COMPARE(SearchBarProbe::label(*host.bar), done_text("Case", 11));
    std::vector<int> stored;
    for (const auto &entry : host.bar->get_hits()->get_hits()) {
        stored.push_back(entry.first);
    }
    QCOMPARE(stored, std::vector<int>({6, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78}));
}

// The worker on its own, without a bar: requests made before its thread
// looks start one pass, with the last term, start page and direction.
void TestSearchWorker::requests_before_the_thread_looks_make_one_pass() {
    OpenedPdf pdf = open_pdf(alpha_pages(10), QByteArray());
    QVERIFY(pdf.doc);
    SearchWorker worker(std::move(pdf), alpha_pages(10), 1);
    search_test::SignalLog log;
    log.attach(&worker);
    worker.search("Page", 0, true);
    worker.search("alpha", 6, false);
    worker.start();
    QTRY_VERIFY(is_done_text(log.last()));

    QStringList expected{"clear", "[no case] 0% searched, 0 hits"};
    int total = 0;
    const QList<int> order{6, 4, 3, 2, 1, 0, 9, 8, 7};  // page 5 has no hit
    for (int page : order) {
        expected << QString("hits %1: %2").arg(page).arg(hits_on(page));
        total += hits_on(page);
    }
    QCOMPARE(log.entries().filter("hits "), expected.mid(2));
    QCOMPARE(log.entries().mid(0, 2), expected.mid(0, 2));
    QCOMPARE(log.last(), done_text("no case", total));

    // Nothing else is pending: the thread sleeps until the next request.
    QTest::qWait(50);
    QCOMPARE(log.entries().count("clear"), 1);
    worker.shut_down();
}

// The gate holds at most one wake: two releases let one acquire through, and
// the next one waits for the next release.
void TestSearchWorker::wakes_before_a_pass_count_once() {
    WakeGate gate(false);
    QVERIFY(!gate.try_acquire());
    gate.release();
    gate.release();
    QVERIFY(gate.try_acquire());
    QVERIFY(!gate.try_acquire());

    std::atomic<bool> woken{false};
    std::thread sleeper([&] {
        gate.acquire();
        woken = true;
    });
    gate.release();
    sleeper.join();
    QVERIFY(woken);
    QVERIFY(!gate.try_acquire());
}

// Deleting the bar during a pass waits for the thread, which stops after the
// page in hand and still sends its done text.
void TestSearchWorker::shutdown_during_a_pass() {
    auto host = std::make_unique<SearchHost>(long_document());
    host->search("page");
    QVERIFY(first_hits_arrive(*host));
    std::unique_ptr<search_test::SignalLog> log = std::move(host->log);
    host.reset();

    const QStringList entries = log->entries();
    QVERIFY(is_done_text(entries.last()));
    QVERIFY(entries.filter("% searched, ").size() < 600);
    // Nothing the worker sent is left to arrive.
    QCoreApplication::processEvents();
}

void TestSearchWorker::reload_during_a_search_data() {
    QTest::addColumn<int>("slices");
    QTest::newRow("one thread") << 1;
    QTest::newRow("four slices") << 4;
}

// A reload during a pass: what the old worker sent and the bar had not yet
// received is dropped, not shown over the reloaded document; a document that
// needs a password cannot be searched without it.
void TestSearchWorker::reload_during_a_search() {
    QFETCH(int, slices);
    ScopedSetting threads("Settings/search_threads", slices);
    const QString locked = PdfBuilder::make_locked_copy(
        alpha_pages(10), test_support::scratch_dir() + "/alpha-locked.pdf", user_password, "o");
    QVERIFY(!locked.isEmpty());
    SearchHost host(long_document());
    host.search("page");
    QVERIFY(first_hits_arrive(host));

    host.bar->reset_search();
    host.bar->load(locked, QByteArray());
    QVERIFY(!host.bar->is_valid());
    QCoreApplication::processEvents();
    QTest::qWait(50);
    QVERIFY(host.bar->get_hits()->empty());
    QCOMPARE(SearchBarProbe::label(*host.bar), QString("done."));
    QCOMPARE(SearchBarProbe::term(*host.bar), QString());

    // Reloaded during a pass onto a searchable document: the new worker
    // searches the new document.
    host.bar->load(long_document(), QByteArray());
    host.attach_log();
    host.search("page");
    QVERIFY(first_hits_arrive(host));
    host.bar->reset_search();
    host.bar->load(alpha_pages(10), QByteArray());
    host.attach_log();
    QVERIFY(host.bar->get_hits()->empty());
    host.search("alpha");
    QTRY_VERIFY(is_done_text(host.log->last()));
    QCOMPARE(host.log->last(), done_text("no case", 16));
    QTRY_COMPARE(int(host.bar->get_hits()->get_hits().size()), 9);
}

void TestSearchWorker::background_reload_during_a_search_data() {
    QTest::addColumn<int>("slices");
    QTest::newRow("one slice") << 1;
    QTest::newRow("four slices") << 4;
}

// Reloads opened on the search thread, while passes over slow pages run:
// each returns with the bar valid, the retired workers' late results never
// reach the bar, the last document is the one searched, and every retired
// worker is deleted once it has returned.
void TestSearchWorker::background_reload_during_a_search() {
    QFETCH(int, slices);
    ScopedSetting threads("Settings/search_threads", slices);
    PdfBuilder slow;
    for (int p = 0; p < 12; ++p) {
        slow.page(600, 800).text(72, 72, 12, QString("Page %1 alpha alpha alpha").arg(p + 1));
        add_slow_text(slow);
    }
    const QString slow_file = search_test::write_pdf(slow, "slow-pages.pdf");
    SearchHost host(slow_file);
    for (int round = 0; round < 3; ++round) {
        host.search(round % 2 ? "page" : "alpha");
        QVERIFY2(
            QTest::qWaitFor([&] { return !host.bar->get_hits()->empty(); }, 60000),
            qPrintable(QString("round %1: %2").arg(round).arg(SearchBarProbe::label(*host.bar))));
        host.bar->reset_search();
        host.bar->load_in_background(round < 2 ? slow_file : alpha_pages(10), QByteArray());
        QVERIFY(host.bar->is_valid());
        QVERIFY(SearchBarProbe::retired(*host.bar) >= 1);
        host.attach_log();
    }
    QTest::qWait(100);
    QVERIFY(host.bar->get_hits()->empty());
    QCOMPARE(SearchBarProbe::label(*host.bar), QString("done."));
    host.search("alpha");
    QTRY_VERIFY_WITH_TIMEOUT(is_done_text(host.log->last()), 60000);
    QCOMPARE(host.log->last(), done_text("no case", 16));
    QTRY_COMPARE(int(host.bar->get_hits()->get_hits().size()), 9);
    for (int page = 0; page < 10; ++page) {
        const QList<QRectF> *list = host.bar->get_hits()->get(page);
        QCOMPARE(list ? list->size() : 0, hits_on(page));
    }
    QTRY_COMPARE_WITH_TIMEOUT(SearchBarProbe::retired(*host.bar), 0, 60000);
}

void TestSearchWorker::background_open_that_fails_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a PDF") << "garbage";
    QTest::newRow("locked, no password") << "locked";
    QTest::newRow("gone") << "missing";
}

// A document that the search thread cannot open unlocked at its first search
// (the file changed since the main document opened it) makes the bar
// unavailable, and says so.
void TestSearchWorker::background_open_that_fails() {
    QFETCH(QString, kind);
    const QString dir = test_support::scratch_dir();
    QString path = dir + "/background-" + kind + ".pdf";
    QFile::remove(path);
    if (kind == "garbage") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\nnot really\n");
    } else if (kind == "locked") {
        path = PdfBuilder::make_locked_copy(alpha_pages(10), path, user_password, "o");
        QVERIFY(!path.isEmpty());
    }
    SearchHost host(alpha_pages(10));
    QVERIFY(host.bar->is_valid());
    QSignalSpy changed(host.bar.get(), &SearchBar::availability_changed);
    host.bar->load_in_background(path, QByteArray());
    // Opened at the first search.
    QVERIFY(host.bar->is_valid());
    host.search("alpha");
    QVERIFY(changed.wait(20000));
    QVERIFY(!host.bar->is_valid());
    QVERIFY(host.bar->get_hits()->empty());
    // From then on Enter starts nothing.
    host.search("beta");
    QCOMPARE(SearchBarProbe::term(*host.bar), QString("alpha"));
    QTRY_COMPARE_WITH_TIMEOUT(SearchBarProbe::retired(*host.bar), 0, 20000);
}

void TestSearchWorker::retired_worker_closes_its_documents_as_it_returns_data() {
    QTest::addColumn<bool>("searched");
    QTest::addColumn<int>("slices");
    QTest::newRow("never searched") << false << 1;
    QTest::newRow("searched, one slice") << true << 1;
    QTest::newRow("searched, four slices") << true << 4;
}

// A retired worker is deleted some time after its thread returns; the
// thread closes its documents and drops the file's bytes itself before it
// returns, so that the next load's copy of the file can reuse their memory.
void TestSearchWorker::retired_worker_closes_its_documents_as_it_returns() {
    QFETCH(bool, searched);
    QFETCH(int, slices);
    const QString path = alpha_pages(10);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    SearchWorker worker(path, QByteArray(), bytes, slices);
    search_test::SignalLog log;
    log.attach(&worker);
    worker.start();
    QTRY_COMPARE(log.last(), QString("done."));
    if (searched) {
        worker.search("alpha", 0, true);
        QTRY_VERIFY_WITH_TIMEOUT(is_done_text(log.last()), 60000);
        QCOMPARE(worker.documents_open(), slices);
    }
    // The worker holds the bytes it opens from.
    QVERIFY(!bytes.isDetached());
    worker.retire();
    QTRY_VERIFY_WITH_TIMEOUT(worker.has_returned(), 20000);
    QCOMPARE(worker.documents_open(), 0);
    QVERIFY(bytes.isDetached());
}

// Closing the window while retired workers are still searching their pages
// ends every search thread before the workers are deleted (deleting a
// running thread aborts the process).
void TestSearchWorker::closing_with_workers_still_searching() {
    PdfBuilder slow;
    for (int p = 0; p < 6; ++p) {
        slow.page(600, 800).text(72, 72, 12, QString("Page %1 alpha").arg(p + 1));
        add_slow_text(slow);
    }
    const QString file = search_test::write_pdf(slow, "slow-close.pdf");
    auto host = std::make_unique<SearchHost>(file);
    for (int round = 0; round < 3; ++round) {
        host->search(round % 2 ? "page" : "alpha");
        QVERIFY(QTest::qWaitFor([&] { return !host->bar->get_hits()->empty(); }, 60000));
        host->bar->reset_search();
        host->bar->load_in_background(file, QByteArray());
    }
    host->search("alpha");
    // The last one at least: nothing has been delivered since its retirement.
    QVERIFY(SearchBarProbe::retired(*host->bar) >= 1);
    host.reset();
    QVERIFY(!host);
}

// Without its password a locked document cannot be searched, Enter does
// nothing; a load with the right bytes makes it searchable. The bytes go to
// Poppler as given: an AES-256 password is UTF-8, and its Latin-1 bytes do
// not open the file.
void TestSearchWorker::locked_document_until_the_right_password() {
    const QString password = QString::fromUtf8("p\u00e4ss");
    const QString locked = PdfBuilder::make_locked_copy(
        alpha_pages(10), test_support::scratch_dir() + "/alpha-umlaut.pdf", password, "owner");
    QVERIFY(!locked.isEmpty());
    SearchHost host(locked);
    QVERIFY(!host.bar->is_valid());
    QVERIFY(SearchBarProbe::worker(*host.bar) == nullptr);
    host.search("alpha");
    QCOMPARE(SearchBarProbe::term(*host.bar), QString());

    host.bar->load(locked, password.toLatin1());
    QVERIFY(!host.bar->is_valid());
    host.bar->load(locked, password.toUtf8());
    QVERIFY(host.bar->is_valid());
    host.attach_log();
    host.search("alpha");
    QTRY_VERIFY(is_done_text(host.log->last()));
    QCOMPARE(host.log->last(), done_text("no case", 16));
}

void TestSearchWorker::opens_what_the_main_document_opens_data() {
    QTest::addColumn<QString>("file");  // "fifo" or a fixture name
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<bool>("valid");
    // Opening a FIFO by name would wait for a writer.
    QTest::newRow("FIFO") << "fifo" << QByteArray() << false;
    // Poppler 22.12 overflows a stack buffer on such a password.
    QTest::newRow("2000-byte password") << "locked" << QByteArray(2000, 'a') << false;
    QTest::newRow("150 bytes, the first 127 right") << "long" << QByteArray(150, 'x') << true;
}

// The search document is opened as the main one is: regular files only, the
// password cut to what Poppler can take.
void TestSearchWorker::opens_what_the_main_document_opens() {
    QFETCH(QString, file);
    QFETCH(QByteArray, password);
    QFETCH(bool, valid);
    const QString dir = test_support::scratch_dir();
    QString path;
    if (file == "fifo") {
        path = dir + "/search.fifo";
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (file == "locked") {
        path = PdfBuilder::make_locked_copy(alpha_pages(10), dir + "/alpha-a.pdf", "user", "o");
    } else {
        path = PdfBuilder::make_locked_copy(alpha_pages(10), dir + "/alpha-long.pdf",
                                            QString(127, 'x'), "o");
    }
    QVERIFY(!path.isEmpty());
    SearchBar bar(QString(), nullptr);
    bar.load(path, password);
    QCOMPARE(bar.is_valid(), valid);
}

MORVALEN_TEST(TestSearchWorker)
#include "test_search_worker.moc"
