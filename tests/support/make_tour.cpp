// make_tour OUT.pdf: writes the tour that morvalen shows when it starts
// without a file. Every key it names comes from the configuration's built-in
// defaults, so the tour cannot drift from the program's bindings.

#include "PdfBuilder.h"
#include "config/Config.h"

#include <QCoreApplication>
#include <QHash>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>

namespace {

// A4 in whole points, with y growing downwards from the top edge. With the margin below taken off
// both sides, the text column is 595 - 2 * 72 = 451 points wide.
const double page_width = 595, page_height = 842;
const double margin = 72;
// need() holds y plus the requested height against this. The footer's rule is drawn at 798 and its
// text sits on the baseline 812, so 28 points stay free above the rule.
const double bottom_limit = 770;  // below that the footer lives
const QColor accent(0x2a, 0x5d, 0x8f);
const QColor shade(0xec, 0xf0, 0xf4);
const QColor banner(0xd5, 0xe1, 0xee);

// What key_rows() prints beside each key. The lookup uses the full setting name, "Keys/" included;
// an action without an entry is still printed, under its bare name. The table is built on the
// first call and returned by reference.
const QHash<QString, QString> &descriptions() {
    static const QHash<QString, QString> text{
        {"Keys/page_up", "Previous page"},
        {"Keys/page_down", "Next page"},
        {"Keys/top", "First page"},
        {"Keys/bottom", "Last page"},
        {"Keys/goto_page", "Go to a page by its number"},
        {"Keys/half_screen_up", "Half a screen up"},
        {"Keys/half_screen_down", "Half a screen down"},
        {"Keys/screen_up", "Previous screen"},
        {"Keys/screen_down", "Next screen"},
        {"Keys/smooth_up", "Scroll up"},
        {"Keys/smooth_down", "Scroll down"},
        {"Keys/smooth_left", "Scroll left"},
        {"Keys/smooth_right", "Scroll right"},
        {"Keys/search", "Search forward"},
        {"Keys/search_backward", "Search backward"},
        {"Keys/next_hit", "Next hit"},
        {"Keys/previous_hit", "Previous hit"},
        {"Keys/next_invisible_hit", "Next hit that is not on screen"},
        {"Keys/previous_invisible_hit", "Previous hit that is not on screen"},
        {"Keys/jump_back", "Back to where you jumped from"},
        {"Keys/jump_forward", "Forward again after going back"},
        {"Keys/mark_jump", "Remember this page in the jump list"},
        {"Keys/set_single_layout", "One page fitted to the window"},
        {"Keys/set_grid_layout", "Pages in a grid"},
        {"Keys/set_presenter_layout", "Presenter view with the next page"},
        {"Keys/zoom_in", "Zoom in"},
        {"Keys/zoom_out", "Zoom out"},
        {"Keys/reset_zoom", "Reset the zoom"},
        {"Keys/increase_columns", "One column more"},
        {"Keys/decrease_columns", "One column less"},
        {"Keys/increase_offset", "One more empty cell before page 1"},
        {"Keys/decrease_offset", "One empty cell less before page 1"},
        {"Keys/rotate_left", "Turn the pages counter-clockwise"},
        {"Keys/rotate_right", "Turn the pages clockwise"},
        {"Keys/toggle_overlay", "Show or hide the page number"},
        {"Keys/quit", "Quit"},
        {"Keys/close_search", "Close the search bar"},
        {"Keys/invert_colors", "Invert the colours"},
        {"Keys/copy_to_clipboard", "Copy the selection to the clipboard"},
        {"Keys/swap_selection_and_panning_buttons", "Swap the select and drag buttons"},
        {"Keys/toggle_fullscreen", "Full screen on or off"},
        {"Keys/reload", "Reload the file"},
        {"Keys/open", "Open another file"},
        {"Keys/save", "Save a copy of the file"},
        {"Keys/toggle_toc", "Show or hide the table of contents"},
        {"Keys/freeze_presentation", "Freeze the presentation window"},
    };
    return text;
}

// The key sequences of an action as plain text for use inside a sentence: two sequences "a" and
// "b" give "a or b". key_list() draws the same wording in the key tables, but with the keys in
// bold, so the two should be changed together.
QString keys(const QString &action) {
    const QStringList sequences = Config::get_instance()->get_keys(action);
    return sequences.isEmpty() ? QString("(not bound)") : sequences.join(" or ");
}

// The configured button number as the canvas maps it.
QString button(const char *setting) {
    // toInt() gives 0 for a value that is not a number, which then ends in the default case as
    // "button 0". Note that 2 is the right button and 3 the middle one.
    const int number = Config::get_instance()->get_value(setting).toInt();
    switch (number) {
        case 1:
            return "the left button";
        case 2:
            return "the right button";
        case 3:
            return "the middle button";
        default:
            return QString("button %1").arg(number);
    }
}

// One block of a page: subheading, paragraph, key table, in that order. tour_page() leaves out an
// empty heading or text, and an empty actions list draws no rows.
struct Section {
    QString heading;  // also an outline entry below the page's; may be empty
    QString text;
    QStringList actions;
};

struct TourPage {
    QString title;
    // It has to differ from the other anchors and from "contents", because all of them are names
    // in the document's single set of destinations.
    QString anchor;  // named destination, the target of the contents links
    QString intro;
    QVector<Section> sections;
};

// Lays the tour out page by page, starting a continuation page whenever
// the text would run into the footer.
class TourWriter {
public:
    explicit TourWriter(PdfBuilder &pdf) : pdf(pdf) {}

    // Opens a page and draws only its footer. It leaves y at 0, so the caller has to place y
    // before drawing: heading() does so for ordinary pages, title_page() sets it by hand.
    void new_page() {
        pdf.page(page_width, page_height);
        // Read after page() has added the new page, so this is the number counted from 1 that the
        // reader sees.
        const int number = pdf.page_count();
        pdf.text(margin, 812, 9, QString("morvalen tour - page %1").arg(number));
        // Page 1 holds the contents itself, so the link back starts on page 2. The word is
        // right-aligned by its measured width, and the clickable area reaches 2 points past it on
        // either side and from 802 to 816 around the baseline.
        if (number > 1) {
            const double x = page_width - margin - PdfBuilder::text_width("Contents", 9);
            pdf.text(x, 812, 9, "Contents")
                .link_named(QRectF(x - 2, 802, PdfBuilder::text_width("Contents", 9) + 4, 14),
                            "contents");
        }
        pdf.rect(QRectF(margin, 798, page_width - 2 * margin, 0.5), QColor(0xa0, 0xa0, 0xa0));
        y = 0;
    }

    // Call this before drawing anything of the given height, and read y only afterwards, since a
    // page break moves it. A key row of 18 points at y = 752 still fits (770 is not above the
    // limit), while at 753 it goes to a new page. The continuation heading goes through heading(),
    // which adds no outline entry, so a long topic is listed once.
    void need(double height) {
        if (y + height > bottom_limit) {
            new_page();
            heading(current_title + " (continued)", 20);
        }
    }

    // Sets y outright instead of advancing it, so it belongs at the top of a fresh page. The rule
    // is drawn at 120 and the text below starts on the baseline 136.
    void heading(const QString &title, double size) {
        y = 110;
        pdf.text(margin, y, size, title, PdfFont::HelveticaBold);
        pdf.rect(QRectF(margin, y + 10, page_width - 2 * margin, 1.5), accent);
        y += 26;
    }

    // Fills lines greedily: words are added until the next one would make the line wider than the
    // column. Runs of spaces collapse to one. Each line goes through put_line(), so a paragraph
    // can break across pages between any two lines. At size 12 the lines are 16.2 points apart,
    // with 8.1 more after the paragraph.
    void paragraph(const QString &text, double size = 12, PdfFont font = PdfFont::TimesRoman) {
        const double leading = size * 1.35;
        const double width = page_width - 2 * margin;
        QString line;
        for (const QString &word : text.split(' ', Qt::SkipEmptyParts)) {
            const QString longer = line.isEmpty() ? word : line + ' ' + word;
            // The width is measured in the same size and font that put_line() draws with,
            // otherwise the wrapping would not match the page. The check for an empty line keeps a
            // single word wider than the column from first putting out a blank line; such a word
            // gets a line of its own, unbroken.
            if (!line.isEmpty() && PdfBuilder::text_width(longer, size, font) > width) {
                put_line(line, size, font, leading);
                line = word;
            } else {
                line = longer;
            }
        }
        // The loop writes a line only when the next word overflows it, so the last line is still
        // pending here.
        if (!line.isEmpty())
            put_line(line, size, font, leading);
        y += leading * 0.5;
    }

    void subheading(const QString &text) {
        // 50 points cover the 10 above the title, the 20 below it and 20 more for what follows. A
        // key row asks for 18 and a body line for 16.2, so a subheading is not left alone at the
        // foot of a page.
        need(50);
        y += 10;
        pdf.text(margin, y, 14, text, PdfFont::HelveticaBold);
        // need() has to come first, since it may add the page that page_count() - 1 refers to.
        // Level 1 puts the entry under the one tour_page() added at level 0, and the target lies
        // 20 points above the baseline so that the title itself is in view after the jump.
        pdf.outline(text, pdf.page_count() - 1, 0, y - 20, 1);
        y += 20;
    }

    // Draws one row per action, the description on the left and the keys from x = 330. Space is
    // requested row by row, so a table may continue on the next page.
    void key_rows(const QStringList &actions) {
        for (int i = 0; i < actions.size(); ++i) {
            need(18);
            // Shades the rows with an even index. The band runs from y - 12.5 to y + 4.5, exactly
            // the 17 points of a row, and is drawn first so that the text lies on top of it.
            if (i % 2 == 0)
                pdf.rect(QRectF(margin - 4, y - 12.5, page_width - 2 * margin + 8, 17), shade);
            // mid(5) cuts off "Keys/", so an action "Keys/foo" without a description is shown as
            // "foo".
            const QString description = descriptions().value(actions[i], actions[i].mid(5));
            pdf.text(margin, y, 11, description, PdfFont::Helvetica);
            key_list(330, y, actions[i]);
            y += 17;
        }
        y += 6;
    }

    void tour_page(const TourPage &page) {
        new_page();
        // Has to be set before the first paragraph, because need() repeats this title when the
        // text runs over to another page.
        current_title = page.title;
        heading(page.title, 24);
        // The destination and the outline entry are added before any body text. Later page_count()
        // - 1 could already mean a continuation page.
        pdf.destination(page.anchor, pdf.page_count() - 1, 0, 0);
        pdf.outline(page.title, pdf.page_count() - 1, 0, 0);
        paragraph(page.intro);
        for (const Section &section : page.sections) {
            if (!section.heading.isEmpty())
                subheading(section.heading);
            if (!section.text.isEmpty())
                paragraph(section.text);
            key_rows(section.actions);
        }
    }

    // numbers[i]: the page number shown in the contents for pages[i].
    void title_page(const QString &intro, const QString &usage, const QVector<TourPage> &pages,
                    const QVector<int> &numbers) {
        // The destination and outline entry below name page 0 outright, so this has to be the
        // first call on an empty builder.
        new_page();
        current_title = "Welcome";
        pdf.destination("contents", 0, 0, 0);
        pdf.outline("Welcome to morvalen", 0, 0, 0);
        // Drawn before the title lines, which lie on top of the band.
        pdf.rect(QRectF(0, 0, page_width, 190), banner);
        pdf.text(margin, 120, 34, "Welcome to morvalen", PdfFont::HelveticaBold);
        pdf.text(margin, 150, 14, "A keyboard-driven PDF viewer", PdfFont::Helvetica);
        // Takes the place of heading(): the text starts below the 190-point banner.
        y = 230;
        paragraph(intro);
        paragraph(usage);
        y += 10;
        pdf.text(margin, y, 16, "Contents", PdfFont::HelveticaBold);
        y += 26;
        // These rows do not go through need(), so the whole list has to fit on the first page
        // beneath the paragraphs.
        for (int i = 0; i < pages.size(); ++i) {
            const QString number = QString::number(numbers[i]);
            pdf.text(margin, y, 13, pages[i].title, PdfFont::Helvetica);
            pdf.text(page_width - margin - PdfBuilder::text_width(number, 13), y, 13, number,
                     PdfFont::Helvetica);
            // The link covers the full row, title and number alike, from y - 13 to y + 5. With
            // rows 22 points apart, 4 points stay free between neighbouring links.
            pdf.link_named(QRectF(margin - 4, y - 13, page_width - 2 * margin + 8, 18),
                           pages[i].anchor);
            y += 22;
        }
    }

private:
    // The key sequences in bold, joined by a plain "or".
    void key_list(double x, double baseline, const QString &action) {
        const QStringList sequences = Config::get_instance()->get_keys(action);
        if (sequences.isEmpty()) {
            pdf.text(x, baseline, 11, "(not bound)", PdfFont::Helvetica);
            return;
        }
        for (int i = 0; i < sequences.size(); ++i) {
            if (i > 0) {
                pdf.text(x, baseline, 11, " or ", PdfFont::Helvetica);
                // x moves on by the width of what was just drawn, so size and font here must match
                // those in the text() call above; the keys are set at 12 and the joining word at
                // 11.
                x += PdfBuilder::text_width(" or ", 11, PdfFont::Helvetica);
            }
            pdf.text(x, baseline, 12, sequences[i], PdfFont::HelveticaBold);
            x += PdfBuilder::text_width(sequences[i], 12, PdfFont::HelveticaBold);
        }
    }

    void put_line(const QString &line, double size, PdfFont font, double leading) {
        // Asked before drawing, since a page break changes y and the line must then go below the
        // new heading.
        need(leading);
        pdf.text(margin, y, size, line, font);
        y += leading;
    }

    // Held by reference, so the builder must outlive the writer. main() makes a new writer for
    // each pass over the same builder object.
    PdfBuilder &pdf;
    double y = 0;  // baseline of the next line
    QString current_title;
};

// The texts and key tables of the tour. Buttons and keys within the prose are looked up while the
// list is built, so main() must have redirected the settings paths before it calls this. The order
// here is the order of the pages, the contents and the outline.
QVector<TourPage> tour_pages() {
    const QString select = button("Settings/select_text_button");
    const QString drag = button("Settings/drag_view_button");
    const QString link = button("Settings/click_link_button");
    return {
        {"Moving around",
         "moving",
         "The single layout shows one page at a time, fitted to the window. The mouse wheel "
         "turns the pages; dragging with " +
             drag + " moves the view. Click a link with " + link +
             " to follow it: the Contents link at the bottom of every page of this tour leads "
             "back to the first page. Following a link, going to a page or to a search hit "
             "records where you were, so you can go back.",
         {{"Pages",
           "",
           {"Keys/page_down", "Keys/page_up", "Keys/top", "Keys/bottom", "Keys/goto_page"}},
          {"Scrolling",
           "",
           {"Keys/screen_down", "Keys/screen_up", "Keys/half_screen_down", "Keys/half_screen_up",
            "Keys/smooth_down", "Keys/smooth_up", "Keys/smooth_left", "Keys/smooth_right"}},
          {"Jumps", "", {"Keys/jump_back", "Keys/jump_forward", "Keys/mark_jump"}}}},
        {"Searching",
         "search",
         "Type a term after " + keys("Keys/search") +
             " and press Return. The search runs in the background from the current page "
             "onwards, wraps around at the end of the document and highlights every hit. It is "
             "case-sensitive exactly when the term holds a capital letter: viewer finds Viewer "
             "and viewer, Viewer finds only Viewer.",
         {{"",
           "",
           {"Keys/search", "Keys/search_backward", "Keys/next_hit", "Keys/previous_hit",
            "Keys/next_invisible_hit", "Keys/previous_invisible_hit", "Keys/close_search"}},
          {"Try it",
           "Search for viewer: every viewer on this page lights up, Viewer included, and the "
           "next hit key steps through them. Then search for Viewer: only the capitalised "
           "ones remain.",
           {}}}},
        {"Selecting and copying",
         "selecting",
         "Press " + select +
             " on a word and drag to select text, also across pages. A double click selects "
             "a word and dragging on from there extends the selection word by word; a triple "
             "click selects a whole line. When you let go, the selection is in the primary "
             "selection, ready to be pasted with the middle button elsewhere.",
         {{"", "", {"Keys/copy_to_clipboard", "Keys/swap_selection_and_panning_buttons"}},
          {"Try it",
           "Select this sentence, then paste it into a terminal or an editor. Select from the "
           "middle of this line to the line below and copy both halves at once.",
           {}}}},
        {"Layouts and presenting",
         "layouts",
         "Besides the single page there is a grid of pages, which scrolls smoothly and zooms "
         "in steps, and a presenter view that shows the current slide large and the next "
         "page beside it.",
         {{"Layouts",
           "",
           {"Keys/set_single_layout", "Keys/set_grid_layout", "Keys/set_presenter_layout"}},
          {"Grid",
           "",
           {"Keys/zoom_in", "Keys/zoom_out", "Keys/reset_zoom", "Keys/increase_columns",
            "Keys/decrease_columns", "Keys/increase_offset", "Keys/decrease_offset"}},
          {"View",
           "",
           {"Keys/rotate_right", "Keys/rotate_left", "Keys/invert_colors", "Keys/toggle_overlay",
            "Keys/toggle_fullscreen"}},
          {"Presenting",
           "The presenter view opens a second window for the projector that shows the current "
           "slide. Freeze it to look ahead without the audience following you.",
           {"Keys/freeze_presentation"}}}},
        {"Files, reloading and editors",
         "files",
         "One window shows one document; further files on the command line open windows of "
         "their own. After you rebuild a document, reload it, or send the signal SIGUSR1 to "
         "morvalen (kill -USR1 followed by its process id) from your build script: the view "
         "stays on its page.",
         {{"", "", {"Keys/open", "Keys/save", "Keys/reload", "Keys/toggle_toc", "Keys/quit"}},
          {"Editors",
           "A click with the left button while Control is held tells a connected editor, over "
           "D-Bus, which point of the page you clicked, so that it can show the matching "
           "source line; an editor can ask morvalen to show a position in turn. With -s true, "
           "starting morvalen on a file that is already open brings that window forward "
           "instead of opening another.",
           {}}}},
    };
}

// Actions the pages above do not mention still get a line, so a new command
// never goes missing from the tour.
QStringList unlisted_actions(const QVector<TourPage> &pages) {
    // Collects the full setting names from every section. They are compared as exact strings with
    // the configuration's names, so a misspelt action in tour_pages() makes the real one turn up
    // in the result. The order is that of get_key_names().
    QStringList listed;
    for (const TourPage &page : pages)
        for (const Section &section : page.sections)
            listed += section.actions;
    QStringList rest;
    for (const QString &action : Config::get_instance()->get_key_names())
        if (!listed.contains(action))
            rest << action;
    return rest;
}

}  // namespace

// Builds the tour in a fixed order: point the settings at an empty directory, collect the texts
// with their keys, add the actions nobody mentioned, lay everything out twice, write the file. The
// exit status is 1 for wrong usage, a missing temporary directory or a failed write.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.pdf\n", argv[0]);
        return 1;
    }
    // The tour shows the built-in defaults: neither the user's configuration
    // nor a system-wide file may show through.
    QTemporaryDir config_home;
    if (!config_home.isValid()) {
        std::fprintf(stderr, "make_tour: cannot create a temporary directory\n");
        return 1;
    }
    // These three calls come before the first use of Config, in tour_pages(). User and system
    // scope both point to the new, empty directory, which is removed when main() returns.
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config_home.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::SystemScope, config_home.path());

    QVector<TourPage> pages = tour_pages();
    const QStringList rest = unlisted_actions(pages);
    // Appended before the layout starts, so that the extra rows count in both passes when pages
    // overflow. The actions appear under the last topic.
    if (!rest.isEmpty())
        pages.last().sections.append({"More keys", "", rest});

    const QString intro =
        "This short document opens when morvalen starts without a file. morvalen has no menus "
        "and no tool bar: every command is a key. The keys in this tour are the built-in "
        "defaults; the file morvalen.conf in your configuration directory can change any of "
        "them, and morvalen --write-default-config FILE writes all defaults to start from.";
    const QString usage = "To read on, press " + keys("Keys/screen_down") + ", or " +
                          keys("Keys/page_down") + " for the next page. " +
                          keys("Keys/toggle_toc") +
                          " shows the table of contents beside the page, and " + keys("Keys/quit") +
                          " quits. To open a document, start morvalen with its path, or press " +
                          keys("Keys/open") + ".";

    // A long page spills onto a continuation page, so the contents learn the
    // page numbers from a first pass.
    QVector<int> numbers(pages.size(), 0);
    PdfBuilder pdf;
    for (int pass = 0; pass < 2; ++pass) {
        // Starts again from an empty document; otherwise the second pass would add its pages,
        // outline and destinations to those of the first.
        pdf = PdfBuilder();
        TourWriter writer(pdf);
        // In the first pass the contents show zeros. The second pass shows the numbers found by
        // the first, and they still hold because a contents row takes 22 points whatever number it
        // carries, so the pages break at the same places.
        writer.title_page(intro, usage, pages, numbers);
        for (int i = 0; i < pages.size(); ++i) {
            // tour_page() opens its page itself, so the topic starts one past the current count: 2
            // for the first topic. If that one fills pages 2 and 3, the next gets 4.
            numbers[i] = pdf.page_count() + 1;
            writer.tour_page(pages[i]);
        }
    }

    // write() reports failure by an empty path, which becomes the exit status here.
    if (pdf.write(QString::fromLocal8Bit(argv[1])).isEmpty())
        return 1;
    return 0;
}
