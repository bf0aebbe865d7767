#include "PdfBuilder.h"
#include "test_main.h"

#include "document/OutlineReader.h"
#include "document/ResourceManager.h"
#include "panels/Toc.h"
#include "view/Canvas.h"
#include "view/Layout.h"
#include "view/add_action.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <cstdio>

#include <algorithm>
#include <memory>

namespace {

QString write_pdf(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

// Eight numbered pages with a nested outline: explicit and named
// destinations, and a name that resolves to nothing.
QString outline_fixture() {
    // Page arguments count from 0 and the last argument is the nesting depth, 0 when left out.
    // "Details" has page 2 and depth 2, so it sits under "Background" and the tree shows it as
    // page 3.
    PdfBuilder pdf = PdfBuilder::numbered(8);
    pdf.destination("results", 5, 0, 0)
        .outline(QString::fromUtf8("\u00dcberblick"), 0, 0, 0)
        .outline("Background", 1, 0, 0, 1)
        .outline("Details", 2, 0, 400, 2)
        .outline("Method", 3, 0, 0)
        .outline_named("Results", "results", 1)
        .outline_named("Lost", "nowhere", 1)
        .outline("Appendix", 7, 0, 0);
    return write_pdf(pdf, "toc_outline.pdf");
}

// Counts the commands bound to the keys the tree must keep for itself, and
// pages down like the main window does.
class Commands : public QObject {
    Q_OBJECT

public:
    // Must be set before the Page Down action can fire, since page_down() uses it unchecked;
    // TocHost does so once the canvas exists.
    Layout *layout = nullptr;
    int fired = 0;

public slots:
    void top() { ++fired; }
    void bottom() { ++fired; }
    void smooth_up() { ++fired; }
    void smooth_down() { ++fired; }
    void smooth_left() { ++fired; }
    void smooth_right() { ++fired; }
    // Leaves `fired` alone, because this key is meant to get past the tree; the test looks at the
    // page instead.
    void page_down() { layout->scroll_page(1, true); }
};

// The table of contents beside a canvas in a window of their own, with the
// main window's bindings for Home, End, the arrows and Page Down.
struct TocHost {
    explicit TocHost(const QString &file) : res(new ResourceManager(file)) {
        auto *box = new QHBoxLayout(&window);
        toc = new Toc(
            res.get(), [this] { return canvas; }, &window);
        canvas = new Canvas(res.get(), &window);
        box->addWidget(toc);
        box->addWidget(canvas);
        commands.layout = canvas->get_layout();
        for (const char *key : {"top", "bottom", "smooth_up", "smooth_down", "smooth_left",
                                "smooth_right", "page_down"}) {
            const QByteArray slot = QByteArray("1") + key + "()";
            add_action(&window, qPrintable(QString("Keys/") + key), slot.constData(), &commands);
        }
        window.resize(700, 500);
    }
    ~TocHost() {
        // The widgets point into the document core.
        delete toc;
        delete canvas;
    }
    int page() const { return canvas->get_layout()->get_page(); }
    // Until the outline and every destination in it have arrived.
    bool wait_for_outline() {
        return QTest::qWaitFor(
            [this] {
                const std::vector<OutlineEntry> *outline = res->get_outline();
                return outline && std::none_of(outline->begin(), outline->end(),
                                               [](const OutlineEntry &e) { return e.pending; });
            },
            outline_wait_ms);
    }
    static constexpr int outline_wait_ms = 60000;

    // Declared before the window so that it is destroyed after it.
    std::unique_ptr<ResourceManager> res;
    QWidget window;
    Toc *toc = nullptr;
    Canvas *canvas = nullptr;
    Commands commands;
};

// One expected tree row with the rows below it. `page` is the text of the second column, counted
// from 1 and empty where the destination does not resolve.
struct Entry {
    QString title;
    QString page;
    QVector<Entry> children;
};

void compare_items(QTreeWidgetItem *parent, const QVector<Entry> &expected) {
    QCOMPARE(parent->childCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QTreeWidgetItem *item = parent->child(i);
        QCOMPARE(item->text(0), expected[i].title);
        QCOMPARE(item->text(1), expected[i].page);
        QCOMPARE(item->textAlignment(1) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
        // Every entry can be activated, even one whose name resolves to
        // nothing.
        QVERIFY(Toc::entry_of(item) >= 0);
        QVERIFY(item->flags() & Qt::ItemIsEnabled);
        compare_items(item, expected[i].children);
    }
}

QTreeWidgetItem *find_item(Toc *toc, const QString &title) {
    const QList<QTreeWidgetItem *> found =
        toc->findItems(title, Qt::MatchExactly | Qt::MatchRecursive);
    // Gives null when no title matches, and the first match when there are several.
    return found.value(0);
}

}  // namespace

class TestToc : public QObject {
    Q_OBJECT

    QString outline;
    QString plain;
    QString book;
    QString deep;
    QString wide;

    static constexpr int book_pages = 1500;
    static constexpr int book_entries = 2000;

private slots:
    void initTestCase() {
        outline = outline_fixture();
        plain = write_pdf(PdfBuilder::numbered(3), "toc_plain.pdf");
        book = write_pdf(PdfBuilder::book(book_pages, book_entries), "toc_book.pdf");
        deep = write_pdf(PdfBuilder::deep_outline(20000), "toc_deep.pdf");
        wide = write_pdf(PdfBuilder::wide_outline(100000), "toc_wide.pdf");
        for (const QString &file : {outline, plain, book, deep, wide}) {
            QVERIFY(!file.isEmpty());
        }
    }

    // Every entry of a book-sized outline, nested as in the file, each with
    // the page of its named destination.
    void book_lists_every_entry() {
        TocHost host(book);
        QVERIFY(host.wait_for_outline());
        QCOMPARE(host.toc->topLevelItemCount(), book_entries / 10);
        int k = 0;
        for (QTreeWidgetItemIterator it(host.toc); *it; ++it, ++k) {
            QTreeWidgetItem *item = *it;
            const int place = k % 10;
            const int level = place == 0 ? 0 : place == 1 || place == 5 ? 1 : 2;
            int depth = 0;
            for (QTreeWidgetItem *p = item->parent(); p; p = p->parent()) {
                ++depth;
            }
            QCOMPARE(depth, level);
            QVERIFY2(item->text(0).endsWith(place == 0 ? QString(" %1").arg(k / 10 + 1)
                                                       : QString(".%1").arg(k)),
                     qPrintable(item->text(0)));
            QCOMPARE(item->text(1),
                     QString::number(PdfBuilder::book_entry_page(k, book_pages, book_entries) + 1));
        }
        QCOMPARE(k, book_entries);
    }

    // Activated while its name is still being looked up, an entry is
    // followed once its destination arrives.
    void entry_activated_before_its_destination_arrives() {
        TocHost host(book);
        host.canvas->get_layout()->scroll_page(3, false);
        bool was_pending = false;
        // Right after the tree is filled, before any destination is in.
        connect(host.res.get(), &ResourceManager::outline_read, host.toc, [&host, &was_pending] {
            QTreeWidgetItem *last = find_item(host.toc, "Subsection 200.1999");
            QVERIFY(last);
            was_pending = host.res->get_outline()->at(Toc::entry_of(last)).pending;
            QVERIFY(last->text(1).isEmpty());
            host.toc->goto_link(last, 0);
        });
        const int target = PdfBuilder::book_entry_page(book_entries - 1, book_pages, book_entries);
        QTRY_COMPARE_WITH_TIMEOUT(host.page(), target, TocHost::outline_wait_ms);
        QVERIFY(was_pending);
        QCOMPARE(host.res->jump_back(host.page()), 3);
        QVERIFY(host.wait_for_outline());
        QCOMPARE(find_item(host.toc, "Subsection 200.1999")->text(1), QString::number(target + 1));
    }

    void reload_during_the_read_data() {
        QTest::addColumn<bool>("tree_arrived");
        QTest::newRow("before the tree arrives") << false;
        QTest::newRow("while the destinations are looked up") << true;
    }

    // A reload abandons the read of the old file: whatever it still
    // delivers is dropped, and the tree is the new file's.
    void reload_during_the_read() {
        QFETCH(bool, tree_arrived);
        const QString file = test_support::scratch_dir() + "/toc_reloaded.pdf";
        QFile::remove(file);
        QVERIFY(QFile::copy(book, file));
        TocHost host(file);
        if (tree_arrived) {
            QTRY_VERIFY_WITH_TIMEOUT(host.res->get_outline(), TocHost::outline_wait_ms);
        }
        // Replaced as a build replaces its output: the old reader keeps
        // reading the old file.
        PdfBuilder other = PdfBuilder::numbered(book_pages);
        other.outline("Only chapter", 2, 0, 0).outline("Its section", 3, 0, 0, 1);
        const QString replacement = write_pdf(other, "toc_replacement.pdf");
        QVERIFY(::rename(QFile::encodeName(replacement), QFile::encodeName(file)) == 0);
        host.res->load(file, QByteArray());
        host.toc->init();
        QVERIFY(host.wait_for_outline());
        // Once every reader has returned, all they sent has arrived.
        QTRY_COMPARE_WITH_TIMEOUT(OutlineReader::threads_left(), 0, TocHost::outline_wait_ms);
        // Their last posts start a zero timer, which fires on the pass after.
        for (int pass = 0; pass < 3; ++pass) {
            QCoreApplication::processEvents();
        }
        compare_items(host.toc->invisibleRootItem(),
                      {{"Only chapter", "3", {{"Its section", "4", {}}}}});
        QCOMPARE(host.res->get_outline()->size(), size_t(2));
    }

    void huge_outline_is_cut_data() {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("top_level");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("note");
        QTest::newRow("20 000 deep")
            << "deep" << 2 << OutlineReader::max_depth
            << QString("(outline cut below %1 levels)").arg(OutlineReader::max_depth);
        QTest::newRow("100 000 wide")
            << "wide" << OutlineReader::max_entries + 1 << 1
            << QString("(outline cut after %1 entries)").arg(OutlineReader::max_entries);
    }

    // An outline far beyond any book's neither overflows the stack nor
    // stops the window; the tree ends with one line saying it was cut.
    void huge_outline_is_cut() {
        QFETCH(QString, fixture);
        QFETCH(int, top_level);
        QFETCH(int, depth);
        QFETCH(QString, note);
        // A hang check only: the longest time between two ticks of a timer
        // while the outline is read and shown.
        QElapsedTimer since_tick;
        qint64 longest_gap = 0;
        QTimer ticks;
        ticks.setInterval(10);
        connect(&ticks, &QTimer::timeout,
                [&] { longest_gap = std::max(longest_gap, since_tick.restart()); });
        TocHost host(fixture == "deep" ? deep : wide);
        host.toc->show();
        QVERIFY(test_support::show_active(&host.window));
        since_tick.start();
        ticks.start();
        QVERIFY(host.wait_for_outline());
        QTest::qWait(100);
        ticks.stop();
        QVERIFY2(longest_gap < 10000, qPrintable(QString("%1 ms").arg(longest_gap)));

        QCOMPARE(host.toc->topLevelItemCount(), top_level);
        QTreeWidgetItem *cut = host.toc->topLevelItem(top_level - 1);
        QCOMPARE(cut->text(0), note);
        QCOMPARE(cut->flags(), Qt::NoItemFlags);
        QCOMPARE(Toc::entry_of(cut), -1);
        int levels = 0;
        for (QTreeWidgetItem *item = host.toc->topLevelItem(0); item;
             item = item->childCount() ? item->child(0) : nullptr) {
            QCOMPARE(item->text(0),
                     QString("%1 %2").arg(depth > 1 ? "Level" : "Entry").arg(levels));
            QCOMPARE(item->text(1), QString("1"));
            ++levels;
        }
        QCOMPARE(levels, depth);
    }

    void nested_outline() {
        TocHost host(outline);
        // The outline is read on a thread of its own; until it arrives one
        // line says so.
        QCOMPARE(host.toc->topLevelItemCount(), 1);
        QCOMPARE(host.toc->topLevelItem(0)->text(0), QString("reading the outline"));
        QCOMPARE(host.toc->topLevelItem(0)->flags(), Qt::NoItemFlags);
        QCOMPARE(Toc::entry_of(host.toc->topLevelItem(0)), -1);
        QVERIFY(host.wait_for_outline());
        Toc *toc = host.toc;
        QCOMPARE(toc->columnCount(), 2);
        QCOMPARE(toc->headerItem()->text(0), QString("Contents"));
        QCOMPARE(toc->headerItem()->text(1), QString());
        QVERIFY(!toc->header()->stretchLastSection());
        QVERIFY(toc->alternatingRowColors());
        compare_items(toc->invisibleRootItem(),
                      {{QString::fromUtf8("\u00dcberblick"),
                        "1",
                        {{"Background", "2", {{"Details", "3", {}}}}}},
                       // An unresolvable name keeps its entry, without a page.
                       {"Method", "4", {{"Results", "6", {}}, {"Lost", "", {}}}},
                       {"Appendix", "8", {}}});
    }

    void enter_follows_an_entry() {
        TocHost host(outline);
        QVERIFY(host.wait_for_outline());
        QVERIFY(test_support::show_active(&host.window));
        host.canvas->get_layout()->scroll_page(1, false);
        host.toc->expandAll();
        host.toc->setCurrentItem(find_item(host.toc, "Results"));
        host.toc->setFocus();
        QTRY_VERIFY(host.toc->hasFocus());

        QTest::keyClick(host.toc, Qt::Key_Return);
        QCOMPARE(host.page(), 5);
        QTRY_VERIFY(host.canvas->hasFocus());
        // The page left is in the jump list.
        QCOMPARE(host.res->jump_back(host.page()), 1);
        QCOMPARE(host.commands.fired, 0);
    }

    void entries_that_go_nowhere() {
        TocHost host(outline);
        QVERIFY(host.wait_for_outline());
        host.canvas->get_layout()->scroll_page(2, false);
        QSignalSpy moves(host.canvas, &Canvas::layout_updated);
        host.toc->goto_link(find_item(host.toc, "Lost"), 0);
        host.toc->goto_link(find_item(host.toc, "Appendix"), -1);
        QCOMPARE(host.page(), 2);
        QCOMPARE(moves.count(), 0);
        QCOMPARE(host.res->jump_back(host.page()), -1);
    }

    void navigation_keys_stay_in_the_tree_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        // The tree starts closed, so Down skips the children: from the first entry it reaches
        // "Method", not "Background". Up from "Appendix" likewise lands on "Method", not on
        // "Lost".
        QTest::newRow("Down") << int(Qt::Key_Down) << QString::fromUtf8("\u00dcberblick")
                              << "Method";
        QTest::newRow("Up") << int(Qt::Key_Up) << "Appendix"
                            << "Method";
        QTest::newRow("End") << int(Qt::Key_End) << QString::fromUtf8("\u00dcberblick")
                             << "Appendix";
        QTest::newRow("Home") << int(Qt::Key_Home) << "Appendix"
                              << QString::fromUtf8("\u00dcberblick");
        // Right opens an entry, Left closes it.
        QTest::newRow("Right") << int(Qt::Key_Right) << "Method"
                               << "Method";
        QTest::newRow("Left") << int(Qt::Key_Left) << "Method"
                              << "Method";
    }

    // Up, Down, Home, End, Left and Right are bound to commands of the window
    // and still move in the tree while it has the focus.
    void navigation_keys_stay_in_the_tree() {
        QFETCH(int, key);
        QFETCH(QString, from);
        QFETCH(QString, to);
        TocHost host(outline);
        QVERIFY(host.wait_for_outline());
        QVERIFY(test_support::show_active(&host.window));
        if (key == Qt::Key_Left) {
            host.toc->expandAll();
        }
        host.toc->setCurrentItem(find_item(host.toc, from));
        host.toc->setFocus();
        QTRY_VERIFY(host.toc->hasFocus());

        QTest::keyClick(host.toc, Qt::Key(key));
        QCOMPARE(host.commands.fired, 0);
        QCOMPARE(host.toc->currentItem()->text(0), to);
        if (key == Qt::Key_Right || key == Qt::Key_Left) {
            QCOMPARE(host.toc->currentItem()->isExpanded(), key == Qt::Key_Right);
        }
        QCOMPARE(host.page(), 0);
    }

    void page_down_still_pages() {
        TocHost host(outline);
        QVERIFY(host.wait_for_outline());
        QVERIFY(test_support::show_active(&host.window));
        host.toc->setCurrentItem(find_item(host.toc, "Method"));
        host.toc->setFocus();
        QTRY_VERIFY(host.toc->hasFocus());
        QTest::keyClick(host.toc, Qt::Key_PageDown);
        QCOMPARE(host.page(), 1);
        QCOMPARE(host.toc->currentItem()->text(0), QString("Method"));
        QVERIFY(host.toc->hasFocus());
    }

    void no_outline_gives_an_inert_entry() {
        TocHost host(plain);
        QVERIFY(host.wait_for_outline());
        QCOMPARE(host.toc->topLevelItemCount(), 1);
        QTreeWidgetItem *empty = host.toc->topLevelItem(0);
        QCOMPARE(empty->text(0), QString("(empty)"));
        QCOMPARE(empty->text(1), QString());
        QCOMPARE(empty->flags(), Qt::NoItemFlags);
        QCOMPARE(Toc::entry_of(empty), -1);

        host.canvas->get_layout()->scroll_page(2, false);
        emit host.toc->itemActivated(empty, 0);
        QCOMPARE(host.page(), 2);
        QCOMPARE(host.res->jump_back(host.page()), -1);
    }

    // After a reload the tree is that of the new file.
    void reload_rebuilds_the_tree() {
        TocHost host(outline);
        QVERIFY(host.wait_for_outline());
        QCOMPARE(host.toc->topLevelItemCount(), 3);

        PdfBuilder other = PdfBuilder::numbered(4);
        other.outline("Only chapter", 2, 0, 0).outline("Its section", 3, 0, 0, 1);
        host.res->set_file(write_pdf(other, "toc_other.pdf"));
        host.res->load(host.res->get_file(), QByteArray());
        host.toc->init();
        QVERIFY(host.wait_for_outline());
        compare_items(host.toc->invisibleRootItem(),
                      {{"Only chapter", "3", {{"Its section", "4", {}}}}});
        host.toc->goto_link(find_item(host.toc, "Its section"), 0);
        QCOMPARE(host.page(), 3);

        // Nothing to read: a file that no longer opens.
        host.res->set_file(test_support::scratch_dir() + "/toc_missing.pdf");
        host.res->load(host.res->get_file(), QByteArray());
        host.toc->init();
        // Known at once: nothing to read.
        QCOMPARE(host.toc->topLevelItemCount(), 1);
        QCOMPARE(host.toc->topLevelItem(0)->text(0), QString("(empty)"));
    }
};

MORVALEN_TEST(TestToc)

#include "test_toc.moc"
