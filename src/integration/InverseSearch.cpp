#include "integration/InverseSearch.h"

#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/SyncTexLookup.h"
#include "view/Canvas.h"

#include <QFileInfo>

InverseSearch::InverseSearch(Viewer *viewer, const QString &command)
    : QObject(viewer), command(command), lookup(new SyncTexLookup) {
    lookup->moveToThread(&thread);
    connect(&thread, &QThread::finished, lookup, &QObject::deleteLater);
    connect(this, &InverseSearch::look_up, lookup, &SyncTexLookup::run_editor,
            Qt::QueuedConnection);
    thread.setObjectName("inverse search");
    thread.start();
    connect(viewer->get_canvas(), &Canvas::synchronize_editor, this,
            [this, viewer](int page, int x, int y) {
                // The source names TeX recorded are taken from the PDF's
                // directory, so the document's path must not depend on the
                // directory the window was started in.
                request(QFileInfo(viewer->get_res()->get_file()).absoluteFilePath(), page,
                        QPointF(x, y));
            });
}

InverseSearch::~InverseSearch() {
    // A lookup in progress finishes first; the parser cannot be interrupted.
    thread.quit();
    thread.wait();
}

void InverseSearch::request(const QString &pdf, int page, QPointF point) {
    emit look_up(pdf, page, point, command);
}

void start_inverse_search(Viewer *viewer, const QString &command) {
    if (!command.trimmed().isEmpty()) {
        new InverseSearch(viewer, command);
    }
}
