#pragma once

#include <QTreeWidget>
#include <QVector>

#include <functional>
#include <vector>

class Canvas;
class ResourceManager;

// The document outline as a two-column tree: titles, and the 1-based page of
// each destination. Activating an entry moves the canvas's current layout
// there (recording a jump) and gives the canvas the focus back. GUI thread
// only.
//
// The outline is read off the GUI thread (ResourceManager::get_outline):
// until it arrives the tree holds one line saying so, and the page column of
// an entry fills when its destination has been looked up. An entry
// activated before that is looked up first and followed once it arrives.
class Toc : public QTreeWidget {
    Q_OBJECT

public:
    // `canvas` is asked for when an entry is activated, so that the tree can
    // be built before the canvas exists.
    Toc(ResourceManager *res, std::function<Canvas *()> canvas, QWidget *parent);

    // Rebuilds the tree from the current document.
    void init();

    // What column 0 of an item holds in Qt::UserRole: the index of its
    // outline entry, or -1 for a line that goes nowhere.
    static int entry_of(const QTreeWidgetItem *item);

public slots:
    void goto_link(QTreeWidgetItem *item, int column);

protected:
    bool event(QEvent *event) override;

private:
    // Builds the tree from the outline that has arrived.
    void fill();
    void add_inert_line(const QString &text);
    void update_entries(const QVector<int> &entries);
    void follow(int entry);

    ResourceManager *res;
    std::function<Canvas *()> canvas;
    // The item of every outline entry, by index; empty until it has arrived.
    std::vector<QTreeWidgetItem *> items;
    // The entry last activated before its destination arrived, or -1.
    int waiting_entry = -1;
    // The most digits of a page number in the tree.
    int page_digits = 0;
};
