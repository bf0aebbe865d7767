#pragma once

#include "integration/SyncTex.h"
#include "integration/SyncTexMailbox.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

// The SyncTeX data of the document a window shows, kept on the window's
// SyncTeX thread and used only there. The data is read once and read again
// when the document is another one or its SyncTeX file was written since (a
// rebuild); every reading costs memory the parser never gives back.
class SyncTexLookup : public QObject {
    Q_OBJECT

public:
    explicit SyncTexLookup(std::shared_ptr<SyncTexMailbox> mailbox);

    // The data of `pdf`, read when it is not the data held already.
    SyncTex &data_of(const QString &pdf);

public slots:
    // Serves every request in the mailbox; its last use of this object is
    // under the mailbox's lock.
    void serve();

signals:
    // Answers were put in the mailbox.
    void answered();

private:
    // Finds the source of the point and runs the command for it; reports on
    // standard error what stops it.
    void run_editor(const SyncTexMailbox::Request &request);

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

    std::shared_ptr<SyncTexMailbox> mailbox;
    std::unique_ptr<SyncTex> synctex;
    Stamp stamp;
};
