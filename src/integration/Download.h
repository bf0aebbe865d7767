#pragma once

#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QSocketNotifier;
class QTemporaryFile;
class QTimer;

// Turns the URL of the command line into a local file before any window
// exists. A remote document is fetched into a temporary file that lives as
// long as this object, so the entry point keeps it until the window is gone.
// The body is written to the file as it arrives. While this object lives,
// SIGTERM and SIGHUP end the download or the application's event loop, so
// that the copy is removed as on a normal quit.
// Main thread only; the transfer runs in a local event loop.
class Download : public QObject {
    Q_OBJECT

public:
    static constexpr int default_stall_seconds = 30;

    // A transfer that receives nothing for `stall_seconds` fails.
    explicit Download(int stall_seconds = default_stall_seconds);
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
    void check_declared_length();
    void write_arrived();
    void fail(const QString &text);
    bool open_file();
    void install_signal_handlers();
    void signal_arrived();

    QNetworkAccessManager *manager;
    QTemporaryFile *file = nullptr;
    int stall_seconds;
    // The transfer under way in load(), or null.
    QNetworkReply *reply = nullptr;
    QTimer *stall_timer;
    // The first failure of the transfer under way; null while none.
    QString failure;
    QSocketNotifier *signal_notifier = nullptr;
    bool handlers_installed = false;
};
