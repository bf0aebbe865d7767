#include "integration/SyncTexLookup.h"

#include "integration/editor_command.h"

#include <QFile>
#include <QFileInfo>

#include <iostream>

SyncTexLookup::Stamp SyncTexLookup::stamp_of(const QString &pdf, const QString &data_file) {
    Stamp stamp;
    stamp.pdf = pdf;
    stamp.data_file = data_file;
    if (!data_file.isEmpty()) {
        const QFileInfo info(data_file);
        stamp.modified = info.lastModified();
        stamp.size = info.exists() ? info.size() : -1;
    }
    return stamp;
}

SyncTex &SyncTexLookup::data_of(const QString &pdf) {
    // Without data there is no file to watch: every request looks again,
    // which costs only a failed open.
    if (!synctex || !synctex->has_data() || !(stamp_of(pdf, stamp.data_file) == stamp)) {
        synctex.reset();
        synctex = std::make_unique<SyncTex>(pdf);
        stamp = stamp_of(pdf, synctex->data_file());
    }
    return *synctex;
}

void SyncTexLookup::run_editor(const QString &pdf, int page, QPointF point,
                               const QString &command) {
    const SyncTex::Source source = data_of(pdf).inverse(page, point);
    switch (source.error) {
        case SyncTex::Error::none:
            run_editor_command(command, source.position);
            return;
        case SyncTex::Error::no_data:
            std::cerr << no_synctex_data_message(pdf).toLocal8Bit().constData() << std::endl;
            return;
        case SyncTex::Error::no_position:
            std::cerr << QString("no SyncTeX source for page %1 at %2, %3 in %4")
                             .arg(page + 1)
                             .arg(point.x())
                             .arg(point.y())
                             .arg(pdf)
                             .toLocal8Bit()
                             .constData()
                      << std::endl;
            return;
    }
}

void SyncTexLookup::find_target(int request, const QString &pdf, const QString &file, int line,
                                int column, int page_hint) {
    const SyncTex::Target target = data_of(pdf).forward({file, line, column}, page_hint);
    emit target_found(request, int(target.error), target.page, target.boxes);
}
