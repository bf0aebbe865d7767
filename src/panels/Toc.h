#pragma once

#include <poppler-link.h>

#include <QTreeWidget>

#include <functional>

class Canvas;
class QDomNode;
class ResourceManager;

// The document outline as a two-column tree: titles, and the 1-based page of
// each destination. Activating an entry moves the canvas's current layout
// there (recording a jump) and gives the canvas the focus back. The tree
// owns the Poppler::LinkDestination of every entry. GUI thread only.
class Toc : public QTreeWidget {
    Q_OBJECT

public:
    // `canvas` is asked for when an entry is activated, so that the tree can
    // be built before the canvas exists.
    Toc(ResourceManager *res, std::function<Canvas *()> canvas, QWidget *parent);
    ~Toc() override;

    // Rebuilds the tree from the current document.
    void init();

public slots:
    void goto_link(QTreeWidgetItem *item, int column);

protected:
    bool event(QEvent *event) override;

private:
    void clear_entries();
    void add_children(const QDomNode &node, QTreeWidgetItem *parent);

    ResourceManager *res;
    std::function<Canvas *()> canvas;
};

// What column 0 of an entry holds in Qt::UserRole (null without a destination).
Q_DECLARE_METATYPE(Poppler::LinkDestination *)
