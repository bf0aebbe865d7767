#include "panels/Toc.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <poppler-link.h>

#include <QHeaderView>
#include <QKeyEvent>
#include <QSignalBlocker>

#include <algorithm>

Toc::Toc(ResourceManager *res, std::function<Canvas *()> canvas, QWidget *parent)
    : QTreeWidget(parent), res(res), canvas(std::move(canvas)) {
    setColumnCount(2);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // The page column is sized to the rows on screen, and every row has the
    // one height: otherwise each change of an outline of thousands of
    // entries measures them all again.
    header()->setResizeContentsPrecision(0);
    setUniformRowHeights(true);
    setHeaderLabels({"Contents", ""});
    setAlternatingRowColors(true);
    connect(this, SIGNAL(itemActivated(QTreeWidgetItem *, int)), this,
            SLOT(goto_link(QTreeWidgetItem *, int)), Qt::UniqueConnection);
    connect(res, &ResourceManager::outline_read, this, &Toc::fill);
    connect(res, &ResourceManager::outline_resolved, this, &Toc::update_entries);
    init();
}

int Toc::entry_of(const QTreeWidgetItem *item) {
    const QVariant entry = item->data(0, Qt::UserRole);
    return entry.isValid() ? entry.toInt() : -1;
}

void Toc::init() {
    clear();
    items.clear();
    waiting_entry = -1;
    if (res->get_outline()) {
        fill();
    } else {
        add_inert_line("reading the outline");
    }
}

void Toc::add_inert_line(const QString &text) {
    auto *line = new QTreeWidgetItem(invisibleRootItem(), QStringList{text});
    line->setFlags(Qt::NoItemFlags);
}

void Toc::fill() {
    const std::vector<OutlineEntry> *outline = res->get_outline();
    if (!outline) {
        return;
    }
    clear();
    items.clear();
    waiting_entry = -1;
    page_digits = 0;
    // Parents come before their children, so one pass in order builds the
    // tree, whatever its depth. It joins the view once, whole: an item added
    // to a shown tree makes the view lay itself out again.
    items.reserve(outline->size());
    QList<QTreeWidgetItem *> top_level;
    for (size_t i = 0; i < outline->size(); ++i) {
        const OutlineEntry &entry = (*outline)[i];
        QTreeWidgetItem *item;
        if (entry.parent >= 0 && size_t(entry.parent) < i) {
            item = new QTreeWidgetItem(items[entry.parent], QStringList{entry.title});
        } else {
            item = new QTreeWidgetItem(QStringList{entry.title});
            top_level.append(item);
        }
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        if (entry.note) {
            item->setFlags(Qt::NoItemFlags);
        } else {
            item->setData(0, Qt::UserRole, int(i));
            if (entry.page >= 1) {
                item->setText(1, QString::number(entry.page));
                page_digits = std::max(page_digits, item->text(1).size());
            }
        }
        items.push_back(item);
    }
    addTopLevelItems(top_level);
    if (topLevelItemCount() == 0) {
        add_inert_line("(empty)");
    }
}

void Toc::update_entries(const QVector<int> &entries) {
    const std::vector<OutlineEntry> *outline = res->get_outline();
    if (!outline || outline->size() != items.size()) {
        return;
    }
    bool wider = false;
    bool follow_waiting = false;
    {
        // The view looks every changed row up among all its rows; for a
        // batch of thousands it is told once, below, instead.
        const QSignalBlocker blocker(model());
        for (int i : entries) {
            if (i < 0 || size_t(i) >= items.size()) {
                continue;
            }
            const OutlineEntry &entry = (*outline)[i];
            if (entry.page >= 1) {
                const QString page = QString::number(entry.page);
                wider = wider || page.size() > page_digits;
                page_digits = std::max(page_digits, int(page.size()));
                items[i]->setText(1, page);
            }
            follow_waiting = follow_waiting || i == waiting_entry;
        }
    }
    // The page column is sized to its contents, which grow only with the
    // number of digits.
    if (wider) {
        scheduleDelayedItemsLayout();
    } else {
        viewport()->update();
    }
    if (follow_waiting) {
        const int entry = waiting_entry;
        waiting_entry = -1;
        follow(entry);
    }
}

void Toc::goto_link(QTreeWidgetItem *item, int column) {
    if (column == -1 || item == nullptr) {
        return;
    }
    const int entry = entry_of(item);
    const std::vector<OutlineEntry> *outline = res->get_outline();
    if (entry < 0 || !outline || size_t(entry) >= outline->size()) {
        return;
    }
    if ((*outline)[entry].pending) {
        // Followed when it arrives, unless another entry is activated first.
        waiting_entry = entry;
        res->resolve_outline_entry(entry);
        return;
    }
    waiting_entry = -1;
    follow(entry);
}

void Toc::follow(int entry) {
    const OutlineEntry &target = (*res->get_outline())[entry];
    // No page: no destination, or a name that resolves to nothing.
    if (target.page < 1) {
        return;
    }
    Canvas *view = canvas ? canvas() : nullptr;
    if (view == nullptr) {
        return;
    }
    Poppler::LinkDestination destination(target.destination);
    view->get_layout()->goto_link_destination(&destination);
    view->setFocus(Qt::OtherFocusReason);
}

// Keys the tree navigates and activates with go to the tree while it has the
// focus, even where the window binds them as shortcuts; the key alone
// decides, whatever the modifiers.
bool Toc::event(QEvent *event) {
    if (event->type() == QEvent::ShortcutOverride) {
        switch (static_cast<QKeyEvent *>(event)->key()) {
            case Qt::Key_Tab:
            case Qt::Key_Backspace:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Delete:
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_Left:
            case Qt::Key_Up:
            case Qt::Key_Right:
            case Qt::Key_Down:
                // Accepting the override makes Qt deliver the key as an ordinary key press instead
                // of triggering the shortcut.
                event->accept();
                break;
            default:
                break;
        }
    }
    return QTreeWidget::event(event);
}
