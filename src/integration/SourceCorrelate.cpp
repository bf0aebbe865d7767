#include "integration/SourceCorrelate.h"

#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QFileInfo>
#include <QUrl>

SourceCorrelate::SourceCorrelate(Viewer *viewer) : QDBusAbstractAdaptor(viewer), viewer(viewer) {
    connect(viewer->get_canvas(), &Canvas::synchronize_editor, this,
            &SourceCorrelate::emit_edit_signal);
}

void SourceCorrelate::view(QString filename, int page, double x, double y) {
    if (page < 0) {
        return;
    }
    const QUrl url(filename, QUrl::TolerantMode);
    QString path;
    if (url.isLocalFile()) {
        path = url.toLocalFile();
    } else if (url.isRelative()) {
        path = filename;
    }
    // Only a different file is opened: asking for the shown one, under any
    // name that resolves to it, must keep the document and its state.
    if (!path.isEmpty() && QFileInfo(path).canonicalFilePath() !=
                               QFileInfo(viewer->get_res()->get_file()).canonicalFilePath()) {
        viewer->open(path);
    }
    viewer->go_to_position(page, x, y);
}

void SourceCorrelate::focus() {
    viewer->activateWindow();
}

QString SourceCorrelate::filepath() {
    return QFileInfo(viewer->get_res()->get_file()).absoluteFilePath();
}

void SourceCorrelate::emit_edit_signal(int page, int x, int y) {
    emit edit(viewer->get_res()->get_file(), page, x, y);
}
