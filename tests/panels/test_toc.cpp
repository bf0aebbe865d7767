/*
 * Checks the table-of-contents tree against small PDFs written for the purpose: what the tree
 * shows, which page an entry leads to, and which keys it keeps from the window around it.
 * initTestCase writes two fixture files once, and each test then builds its own TocHost on one of
 * them, so no page, focus or jump list carries over between tests. Key presses either move in the
 * tree or reach a Commands object through the window's actions; its counter and the canvas's page
 * tell which happened. Pages count from 0 in the layout and from 1 in the tree.
 */
#include "PdfBuilder.h"
#include "test_main.h"

#include "document/ResourceManager.h"
#include "panels/Toc.h"
#include "view/Canvas.h"
#include "view/Layout.h"
#include "view/add_action.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QSignalSpy>
#include <QtTest>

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
        // The canvas does not exist yet, so Toc gets a function that reads the member when called.
        // Passing the pointer itself here would hand over null.
        toc = new Toc(
            res.get(), [this] { return canvas; }, &window);
        canvas = new Canvas(res.get(), &window);
        box->addWidget(toc);
        box->addWidget(canvas);
        commands.layout = canvas->get_layout();
        for (const char *key : {"top", "bottom", "smooth_up", "smooth_down", "smooth_left",
                                "smooth_right", "page_down"}) {
            // String-based connections need the "1" that the SLOT() macro puts in front of a
            // signature, giving for example "1top()". A name that matches no slot fails at run
            // time, not when compiling, so this list and the slots of Commands must agree.
            const QByteArray slot = QByteArray("1") + key + "()";
            add_action(&window, qPrintable(QString("Keys/") + key), slot.constData(), &commands);
        }
        window.resize(700, 500);
    }
    ~TocHost() {
        // The widgets point into the document core.
        delete toc;
        // Deleting a child widget takes it off its parent's list, so the window, destroyed after
        // this body as a member, does not delete it again.
        delete canvas;
    }
    int page() const { return canvas->get_layout()->get_page(); }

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

// Walks the tree and the expected rows together, depth first. A failed check returns from the
// current call alone, so the levels above carry on, though the test is already marked as failed.
void compare_items(QTreeWidgetItem *parent, const QVector<Entry> &expected) {
    QCOMPARE(parent->childCount(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        QTreeWidgetItem *item = parent->child(i);
        QCOMPARE(item->text(0), expected[i].title);
        QCOMPARE(item->text(1), expected[i].page);
        // The alignment may also hold a vertical part, which the mask removes.
        QCOMPARE(item->textAlignment(1) & Qt::AlignHorizontal_Mask, int(Qt::AlignRight));
        // Every entry here names a destination; one that does not resolve
        // holds what Poppler made of it.
        const auto *destination = item->data(0, Qt::UserRole).value<Poppler::LinkDestination *>();
        QVERIFY(destination);
        if (!expected[i].page.isEmpty()) {
            // Poppler counts pages from 1, as the column does, so the two compare without an
            // offset.
            QCOMPARE(QString::number(destination->pageNumber()), expected[i].page);
        }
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

private slots:
    void initTestCase() {
        outline = outline_fixture();
        plain = write_pdf(PdfBuilder::numbered(3), "toc_plain.pdf");
        QVERIFY(!outline.isEmpty() && !plain.isEmpty());
    }

    void nested_outline() {
        TocHost host(outline);
        Toc *toc = host.toc;
        QCOMPARE(toc->columnCount(), 2);
        QCOMPARE(toc->headerItem()->text(0), QString("Contents"));
        QCOMPARE(toc->headerItem()->text(1), QString());
        QVERIFY(!toc->header()->stretchLastSection());
        QVERIFY(toc->alternatingRowColors());
        // Starting from the invisible root lets top-level entries go through the same check as
        // nested ones.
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
        QVERIFY(test_support::show_active(&host.window));
        // Leaves page 0 first, so that the 1 expected from the jump list below cannot be mistaken
        // for the starting page.
        host.canvas->get_layout()->scroll_page(1, false);
        host.toc->expandAll();
        host.toc->setCurrentItem(find_item(host.toc, "Results"));
        host.toc->setFocus();
        QTRY_VERIFY(host.toc->hasFocus());

        QTest::keyClick(host.toc, Qt::Key_Return);
        // "Results" points to page 5 counted from 0, the entry the tree labels 6.
        QCOMPARE(host.page(), 5);
        QTRY_VERIFY(host.canvas->hasFocus());
        // The page left is in the jump list.
        QCOMPARE(host.res->jump_back(host.page()), 1);
        QCOMPARE(host.commands.fired, 0);
    }

    void entries_that_go_nowhere() {
        TocHost host(outline);
        host.canvas->get_layout()->scroll_page(2, false);
        // Created after the scroll, so that the scroll's own update is not counted.
        QSignalSpy moves(host.canvas, &Canvas::layout_updated);
        host.toc->goto_link(find_item(host.toc, "Lost"), 0);
        // "Appendix" has a good destination; here it is the column of -1 that must stop the jump.
        host.toc->goto_link(find_item(host.toc, "Appendix"), -1);
        QCOMPARE(host.page(), 2);
        QCOMPARE(moves.count(), 0);
        // -1 means there is no page to go back to: neither the two calls nor the plain scroll
        // recorded one.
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
        QVERIFY(test_support::show_active(&host.window));
        // Left needs an open entry to close. The other rows rely on the closed tree.
        if (key == Qt::Key_Left) {
            host.toc->expandAll();
        }
        host.toc->setCurrentItem(find_item(host.toc, from));
        host.toc->setFocus();
        QTRY_VERIFY(host.toc->hasFocus());

        QTest::keyClick(host.toc, Qt::Key(key));
        QCOMPARE(host.commands.fired, 0);
        // The zero count alone would also hold if the key were lost; the current entry shows that
        // the tree handled it.
        QCOMPARE(host.toc->currentItem()->text(0), to);
        if (key == Qt::Key_Right || key == Qt::Key_Left) {
            QCOMPARE(host.toc->currentItem()->isExpanded(), key == Qt::Key_Right);
        }
        // Moving through the entries does not turn pages; that takes Enter.
        QCOMPARE(host.page(), 0);
    }

    // The opposite case: Page Down passes through the focused tree to the window's command, and
    // the tree keeps its current entry and its focus.
    void page_down_still_pages() {
        TocHost host(outline);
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
        QCOMPARE(host.toc->topLevelItemCount(), 1);
        QTreeWidgetItem *empty = host.toc->topLevelItem(0);
        QCOMPARE(empty->text(0), QString("(empty)"));
        QCOMPARE(empty->text(1), QString());
        QCOMPARE(empty->flags(), Qt::NoItemFlags);
        QCOMPARE(empty->data(0, Qt::UserRole).value<Poppler::LinkDestination *>(), nullptr);

        host.canvas->get_layout()->scroll_page(2, false);
        // An entry without flags is disabled and cannot be activated by hand, so the signal is
        // emitted directly to reach the handler with an entry that has no destination.
        emit host.toc->itemActivated(empty, 0);
        QCOMPARE(host.page(), 2);
        QCOMPARE(host.res->jump_back(host.page()), -1);
    }

    // After a reload the tree is that of the new file; the old entries and
    // their destinations are gone (AddressSanitizer sees any use of them).
    void reload_rebuilds_the_tree() {
        TocHost host(outline);
        QCOMPARE(host.toc->topLevelItemCount(), 3);

        // Titles and page count differ from the first file, so a leftover entry would show up in
        // the comparison.
        PdfBuilder other = PdfBuilder::numbered(4);
        other.outline("Only chapter", 2, 0, 0).outline("Its section", 3, 0, 0, 1);
        host.res->set_file(write_pdf(other, "toc_other.pdf"));
        host.res->load(host.res->get_file(), QByteArray());
        // The tree is rebuilt by this call, which has to follow load() so that it reads the new
        // document.
        host.toc->init();
        compare_items(host.toc->invisibleRootItem(),
                      {{"Only chapter", "3", {{"Its section", "4", {}}}}});
        host.toc->goto_link(find_item(host.toc, "Its section"), 0);
        QCOMPARE(host.page(), 3);

        // Nothing to read: a file that no longer opens.
        host.res->set_file(test_support::scratch_dir() + "/toc_missing.pdf");
        host.res->load(host.res->get_file(), QByteArray());
        host.toc->init();
        // A failed load ends in the same single placeholder as a document without an outline.
        QCOMPARE(host.toc->topLevelItemCount(), 1);
        QCOMPARE(host.toc->topLevelItem(0)->text(0), QString("(empty)"));
    }
};

MORVALEN_TEST(TestToc)

#include "test_toc.moc"
