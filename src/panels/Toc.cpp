/*
 * Turns the document's outline XML into tree rows and sends the canvas to the destination of an
 * activated row. A rebuild first frees the old destinations, then walks the XML recursively and
 * leaves a raw destination pointer, possibly null, on each entry's row. Activation reads that
 * pointer back, using the page text in column 1 as the sign that there is somewhere to go.
 */
#include "panels/Toc.h"

#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QDomDocument>
#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeWidgetItemIterator>

#include <memory>

namespace {

Poppler::LinkDestination *destination_of(const QTreeWidgetItem *item) {
    return item->data(0, Qt::UserRole).value<Poppler::LinkDestination *>();
}

}  // namespace

Toc::Toc(ResourceManager *res, std::function<Canvas *()> canvas, QWidget *parent)
    : QTreeWidget(parent), res(res), canvas(std::move(canvas)) {
    qRegisterMetaType<Poppler::LinkDestination *>("Poppler::LinkDestination *");
    setColumnCount(2);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(0, QHeaderView::Stretch);
    header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    setHeaderLabels({"Contents", ""});
    setAlternatingRowColors(true);
    connect(this, SIGNAL(itemActivated(QTreeWidgetItem *, int)), this,
            SLOT(goto_link(QTreeWidgetItem *, int)), Qt::UniqueConnection);
    init();
}

Toc::~Toc() {
    clear_entries();
}

void Toc::init() {
    clear_entries();
    // Needed only during the build: the rows keep copies of the titles and destinations of their
    // own, so the XML is freed on return.
    std::unique_ptr<QDomDocument> outline(res->get_toc());
    if (outline) {
        add_children(*outline, invisibleRootItem());
    }
    // Reached both without an outline and with one that has no entries. The placeholder row
    // carries no destination, so clear_entries() deletes a null pointer there, which does nothing.
    if (topLevelItemCount() == 0) {
        auto *empty = new QTreeWidgetItem(invisibleRootItem(), QStringList{"(empty)"});
        empty->setFlags(Qt::NoItemFlags);
    }
}

void Toc::clear_entries() {
    // Must run before clear(): destroying a row frees only the stored pointer, not the object
    // behind it. The iterator visits nested rows too.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        delete destination_of(*it);
    }
    clear();
}

void Toc::add_children(const QDomNode &node, QTreeWidgetItem *parent) {
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement entry = child.toElement();
        QStringList columns{child.nodeName()};
        Poppler::LinkDestination *destination = nullptr;
        if (entry.hasAttribute("Destination")) {
            destination = new Poppler::LinkDestination(entry.attribute("Destination"));
        } else if (entry.hasAttribute("DestinationName")) {
            destination = res->resolve_link_destination(entry.attribute("DestinationName"));
        }
        // Poppler answers a name it cannot resolve with page 0: no page to
        // show, nowhere to go.
        if (destination && destination->pageNumber() >= 1) {
            // Without this second column text(1) stays empty, and goto_link() relies on that to
            // ignore the row.
            columns << QString::number(destination->pageNumber());
        }
        auto *item = new QTreeWidgetItem(parent, columns);
        item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(0, Qt::UserRole, QVariant::fromValue(destination));
        add_children(child, item);
    }
}

void Toc::goto_link(QTreeWidgetItem *item, int column) {
    // Empty page text covers a null destination as well as an unresolved one, so the pointer used
    // below is not null.
    if (column == -1 || item == nullptr || item->text(1).isEmpty()) {
        return;
    }
    Canvas *view = canvas ? canvas() : nullptr;
    if (view == nullptr) {
        return;
    }
    view->get_layout()->goto_link_destination(destination_of(item));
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
