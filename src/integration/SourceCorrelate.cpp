/*
 * Carries session bus calls to one window's viewer and sends the canvas's clicks out as the edit
 * signal. Calls that name a file hand it to show_file() first and move the view afterwards, so the
 * move follows any switch of document. view_target() and synctex_forward() both end in
 * show_target(), the latter from a callback once the lookup has answered.
 */
#include "integration/SourceCorrelate.h"

#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/SyncTexService.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QRectF>
#include <QUrl>
#include <QVector>

SourceCorrelate::SourceCorrelate(Viewer *viewer) : QDBusAbstractAdaptor(viewer), viewer(viewer) {
    connect(viewer->get_canvas(), &Canvas::synchronize_editor, this,
            &SourceCorrelate::emit_edit_signal);
}

void SourceCorrelate::view(QString filename, int page, double x, double y) {
    if (page < 0) {
        return;
    }
    show_file(filename);
    // Waits for a document that is still being opened.
    viewer->go_to_position(page, x, y);
}

void SourceCorrelate::view_target(QString filename, int page, QList<double> boxes) {
    if (page < 0) {
        return;
    }
    show_file(filename);
    QVector<QRectF> rects;
    // Four numbers make a box, and an incomplete group at the end is dropped: six numbers give one
    // box.
    for (int i = 0; i + 3 < boxes.size(); i += 4) {
        rects.push_back(QRectF(boxes[i], boxes[i + 1], boxes[i + 2], boxes[i + 3]));
    }
    show_target(page, rects);
}

QString SourceCorrelate::synctex_forward(QString filename, int line, int column, QString texfile,
                                         const QDBusMessage &message) {
    show_file(filename);
    // Answered when the lookup thread has; the window goes on meanwhile.
    message.setDelayedReply(true);
    // The callback runs after this slot has returned, when the reference may be gone, so it
    // captures a copy of the message to build the reply from.
    const QDBusMessage call = message;
    QDBusConnection bus = QDBusConnection::sessionBus();
    const int shown = viewer->get_canvas()->get_layout()->get_page();
    SyncTexService::of(viewer)->forward(
        {texfile, line, column}, shown, [this, call, bus](const SyncTex::Target &target) mutable {
            if (target.error == SyncTex::Error::none) {
                show_target(target.page, target.boxes);
                viewer->activateWindow();
            }
            bus.send(call.createReply(synctex_error_name(target.error)));
        });
    return QString();
}

void SourceCorrelate::show_target(int page, const QVector<QRectF> &rects) {
    Canvas *canvas = viewer->get_canvas();
    if (rects.isEmpty()) {
        canvas->get_layout()->goto_page(page, false);
    } else {
        // A box at 100, 200 that is 50 wide and 10 high gives the point 125, 205.
        const QPointF centre = rects.first().center();
        canvas->get_layout()->goto_position(page, centre.x(), centre.y());
    }
    canvas->mark_target(page, rects);
}

void SourceCorrelate::show_file(const QString &filename) {
    const QUrl url(filename, QUrl::TolerantMode);
    // Stays empty for a URL with another scheme, such as http, and for an empty name; nothing is
    // opened then, and the caller goes on with the shown document.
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
}

void SourceCorrelate::focus() {
    viewer->activateWindow();
}

QString SourceCorrelate::filepath() {
    // Absolute, since the caller is another process and may run in a different directory.
    return QFileInfo(viewer->get_res()->get_file()).absoluteFilePath();
}

void SourceCorrelate::reload() {
    viewer->reload();
}

void SourceCorrelate::emit_edit_signal(int page, int x, int y) {
    emit edit(viewer->get_res()->get_file(), page, x, y);
}
