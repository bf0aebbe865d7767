/*
 * Gives a window SyncTeX searches that do not block it. forward() and run_editor() fill in a
 * request, and post() adds the document's path, queues it and wakes the lookup thread. A forward
 * answer comes back through deliver(), which finds its callback by the request's id; an inverse
 * search sends nothing back.
 */
#include "integration/SyncTexService.h"

#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/SyncTexLookup.h"
#include "view/Canvas.h"

#include <QFileInfo>

SyncTexService *SyncTexService::of(Viewer *viewer) {
    SyncTexService *service =
        viewer->findChild<SyncTexService *>(QString(), Qt::FindDirectChildrenOnly);
    // The constructor makes the viewer the parent, so the next call finds this service as a child.
    return service ? service : new SyncTexService(viewer);
}

SyncTexService::SyncTexService(Viewer *viewer)
    : QObject(viewer), viewer(viewer), mailbox(std::make_shared<SyncTexMailbox>()) {
    // Has no parent, because Qt does not move an object with a parent to another thread; the
    // destructor deletes it instead.
    lookup = new SyncTexLookup(mailbox);
    lookup->moveToThread(&thread);
    connect(this, &SyncTexService::wake_lookup, lookup, &SyncTexLookup::serve);
    connect(lookup, &SyncTexLookup::answered, this, &SyncTexService::deliver);
    thread.setObjectName("synctex");
    thread.start();
}

SyncTexService::~SyncTexService() {
    // A lookup in progress finishes first; the parser cannot be interrupted.
    thread.quit();
    // A running serve() returns once the mailbox is empty, so this can wait for several requests.
    thread.wait();
    // The thread's last use of the lookup ends under the mailbox's lock, and
    // taking the lock here orders it before the deletion (which wait() alone,
    // through Qt's own locks, does not show to the thread sanitizer).
    { std::lock_guard<std::mutex> lock(mailbox->mutex); }
    delete lookup;
}

QString SyncTexService::pdf() const {
    return QFileInfo(viewer->get_res()->get_file()).absoluteFilePath();
}

void SyncTexService::post(SyncTexMailbox::Request request) {
    // Taken when the request is posted, so changing the document afterwards does not redirect it.
    request.pdf = pdf();
    {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->requests.push_back(std::move(request));
    }
    emit wake_lookup();
}

void SyncTexService::forward(const SourcePosition &position, int page_hint, TargetCallback done) {
    SyncTexMailbox::Request request;
    request.kind = SyncTexMailbox::Request::Kind::forward;
    request.id = next_request++;
    request.position = position;
    request.page_hint = page_hint;
    waiting.insert(request.id, std::move(done));
    post(std::move(request));
}

void SyncTexService::run_editor(int page, QPointF point, const QString &command) {
    SyncTexMailbox::Request request;
    // The id stays 0, which the first forward request also has; serve() makes no answer for this
    // kind, so the two cannot be confused.
    request.kind = SyncTexMailbox::Request::Kind::inverse;
    request.page = page;
    request.point = point;
    request.command = command;
    post(std::move(request));
}

void SyncTexService::deliver() {
    std::deque<SyncTexMailbox::Answer> answers;
    {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        // Empties the shared queue in one step, so the callbacks run without the lock and may post
        // new requests.
        answers.swap(mailbox->answers);
    }
    for (const SyncTexMailbox::Answer &answer : answers) {
        const TargetCallback done = waiting.take(answer.id);
        if (done) {
            done(answer.target);
        }
    }
}

void start_inverse_search(Viewer *viewer, const QString &command) {
    if (command.trimmed().isEmpty()) {
        return;
    }
    SyncTexService *service = SyncTexService::of(viewer);
    // With the service as context the connection ends when it is destroyed. Each call adds a
    // connection, so a second call would run a command twice per click.
    QObject::connect(viewer->get_canvas(), &Canvas::synchronize_editor, service,
                     [service, command](int page, int x, int y) {
                         service->run_editor(page, QPointF(x, y), command);
                     });
}
