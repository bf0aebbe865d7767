#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QTemporaryFile;

// Turns the URL of the command line into a local file before any window
// exists. A remote document is fetched into a temporary file that lives as
// long as this object, so the entry point keeps it until the window is gone.
// Main thread only; the transfer runs in a local event loop.
class Download : public QObject {
    Q_OBJECT

public:
    Download();
    ~Download() override;

    // The local path of the document, or a null string after reporting the
    // failure on standard error.
    QString load(const QString &url_text);
    // The document load returned is a temporary copy, removed with this
    // object.
    bool is_temporary() const { return file != nullptr; }

private slots:
    void progress(qlonglong bytes_received, qlonglong bytes_total);

private:
    QNetworkAccessManager *manager;
    QTemporaryFile *file = nullptr;
};
