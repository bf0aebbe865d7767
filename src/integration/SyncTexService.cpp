#include "integration/SyncTexService.h"

#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/SyncTexLookup.h"
#include "view/Canvas.h"

#include <QFileInfo>
#include <QMetaType>

SyncTexService *SyncTexService::of(Viewer *viewer) {
    SyncTexService *service =
        viewer->findChild<SyncTexService *>(QString(), Qt::FindDirectChildrenOnly);
    return service ? service : new SyncTexService(viewer);
}

SyncTexService::SyncTexService(Viewer *viewer)
    : QObject(viewer), viewer(viewer), lookup(new SyncTexLookup) {
    qRegisterMetaType<QVector<QRectF>>();
    lookup->moveToThread(&thread);
    connect(&thread, &QThread::finished, lookup, &QObject::deleteLater);
    connect(this, &SyncTexService::find_target, lookup, &SyncTexLookup::find_target);
    connect(this, &SyncTexService::look_up_source, lookup, &SyncTexLookup::run_editor);
    connect(lookup, &SyncTexLookup::target_found, this, &SyncTexService::target_found);
    thread.setObjectName("synctex");
    thread.start();
}

SyncTexService::~SyncTexService() {
    // A lookup in progress finishes first; the parser cannot be interrupted.
    thread.quit();
    thread.wait();
}

QString SyncTexService::pdf() const {
    return QFileInfo(viewer->get_res()->get_file()).absoluteFilePath();
}

void SyncTexService::forward(const SourcePosition &position, int page_hint, TargetCallback done) {
    const int request = next_request++;
    waiting.insert(request, std::move(done));
    emit find_target(request, pdf(), position.file, position.line, position.column, page_hint);
}

void SyncTexService::run_editor(int page, QPointF point, const QString &command) {
    emit look_up_source(pdf(), page, point, command);
}

void SyncTexService::target_found(int request, int error, int page, const QVector<QRectF> &boxes) {
    const TargetCallback done = waiting.take(request);
    if (!done) {
        return;
    }
    SyncTex::Target target;
    target.error = SyncTex::Error(error);
    target.page = page;
    target.boxes = boxes;
    done(target);
}

void start_inverse_search(Viewer *viewer, const QString &command) {
    if (command.trimmed().isEmpty()) {
        return;
    }
    SyncTexService *service = SyncTexService::of(viewer);
    QObject::connect(viewer->get_canvas(), &Canvas::synchronize_editor, service,
                     [service, command](int page, int x, int y) {
                         service->run_editor(page, QPointF(x, y), command);
                     });
}
