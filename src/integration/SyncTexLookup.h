#pragma once

#include "integration/SyncTex.h"

#include <QDateTime>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVector>

#include <memory>

// The SyncTeX data of the document a window shows, kept on the inverse
// search's thread and used only there. The data is read once and read again
// when the document is another one or its SyncTeX file was written since (a
// rebuild); every reading costs memory the parser never gives back.
class SyncTexLookup : public QObject {
    Q_OBJECT

public:
    // The data of `pdf`, read when it is not the data held already.
    SyncTex &data_of(const QString &pdf);

public slots:
    // Finds the source of the point and runs the command for it; reports on
    // standard error what stops it.
    void run_editor(const QString &pdf, int page, QPointF point, const QString &command);
    // Forward search; answers with target_found.
    void find_target(int request, const QString &pdf, const QString &file, int line, int column,
                     int page_hint);

signals:
    // `error` is a SyncTex::Error.
    void target_found(int request, int error, int page, const QVector<QRectF> &boxes);

private:
    // What says the data held is that of the file now on disk.
    struct Stamp {
        QString pdf;
        QString data_file;
        QDateTime modified;
        qint64 size = -1;
        bool operator==(const Stamp &other) const {
            return pdf == other.pdf && data_file == other.data_file && modified == other.modified &&
                   size == other.size;
        }
    };
    static Stamp stamp_of(const QString &pdf, const QString &data_file);

    std::unique_ptr<SyncTex> synctex;
    Stamp stamp;
};
