/*
 * Takes requests out of the mailbox on the SyncTeX thread and answers them from parsed data kept
 * between requests. serve() returns a forward search as an answer in the mailbox and a signal,
 * while an inverse search ends in run_editor(), which starts the command or prints why it cannot.
 * Both get their data from data_of(), which compares a stamp of the file on disk with the one
 * taken at the last reading.
 */
#include "integration/SyncTexLookup.h"

#include "integration/editor_command.h"

#include <QFileInfo>

#include <iostream>

SyncTexLookup::SyncTexLookup(std::shared_ptr<SyncTexMailbox> mailbox)
    : mailbox(std::move(mailbox)) {}

SyncTexLookup::Stamp SyncTexLookup::stamp_of(const QString &pdf, const QString &data_file) {
    Stamp stamp;
    stamp.pdf = pdf;
    stamp.data_file = data_file;
    if (!data_file.isEmpty()) {
        const QFileInfo info(data_file);
        stamp.modified = info.lastModified();
        // A data file deleted since the reading gets -1 here, so its stamp no longer matches and
        // data_of() reads again.
        stamp.size = info.exists() ? info.size() : -1;
    }
    return stamp;
}

SyncTex &SyncTexLookup::data_of(const QString &pdf) {
    // Without data there is no file to watch: every request looks again,
    // which costs only a failed open.
    if (!synctex || !synctex->has_data() || !(stamp_of(pdf, stamp.data_file) == stamp)) {
        // Frees the old data before the new is parsed, so the two are not in memory together. A
        // reference returned by an earlier call is invalid from here on.
        synctex.reset();
        synctex = std::make_unique<SyncTex>(pdf);
        stamp = stamp_of(pdf, synctex->data_file());
    }
    return *synctex;
}

void SyncTexLookup::serve() {
    for (;;) {
        SyncTexMailbox::Request request;
        {
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            // One run empties the queue, so a later wake-up may find nothing left.
            if (mailbox->requests.empty()) {
                return;
            }
            request = std::move(mailbox->requests.front());
            mailbox->requests.pop_front();
        }
        if (request.kind == SyncTexMailbox::Request::Kind::inverse) {
            run_editor(request);
            continue;
        }
        SyncTexMailbox::Answer answer;
        answer.id = request.id;
        answer.target = data_of(request.pdf).forward(request.position, request.page_hint);
        {
            std::lock_guard<std::mutex> lock(mailbox->mutex);
            mailbox->answers.push_back(std::move(answer));
        }
        emit answered();
    }
}

void SyncTexLookup::run_editor(const SyncTexMailbox::Request &request) {
    const SyncTex::Source source = data_of(request.pdf).inverse(request.page, request.point);
    switch (source.error) {
        case SyncTex::Error::none:
            run_editor_command(request.command, source.position);
            return;
        case SyncTex::Error::no_data:
            std::cerr << no_synctex_data_message(request.pdf).toLocal8Bit().constData()
                      << std::endl;
            return;
        case SyncTex::Error::no_position:
            // Page 0 is reported as page 1. The path goes in last, so a "%1" in a file name is not
            // filled by a later arg().
            std::cerr << QString("no SyncTeX source for page %1 at %2, %3 in %4")
                             .arg(request.page + 1)
                             .arg(request.point.x())
                             .arg(request.point.y())
                             .arg(request.pdf)
                             .toLocal8Bit()
                             .constData()
                      << std::endl;
            return;
    }
}
