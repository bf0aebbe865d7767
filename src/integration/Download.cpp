#include "integration/Download.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

// Room for the ".XXXXXX" the temporary file appends within NAME_MAX.
const int max_name_bytes = 200;

// The last component of the URL's path as the server names it, decoded for
// people to read, but never able to leave the temporary directory: an
// encoded slash would otherwise turn into a directory of its own.
QString file_name_of(const QUrl &url) {
    const QString encoded = url.path(QUrl::FullyEncoded);
    QString name = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf('/') + 1).toUtf8());
    for (QChar &c : name) {
        if (c == '/' || c == '\\' || c == QChar(0)) {
            c = '_';
        }
    }
    while (QFile::encodeName(name).size() > max_name_bytes) {
        // Never half a surrogate pair.
        name.chop(name.size() > 1 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    }
    return name;
}

// What went wrong with a finished reply, or a null string when nothing did.
// Qt flags 4xx, 5xx and the redirects it refuses; a 3xx it does not follow
// at all (300, 304) still leaves a body that is not the document.
QString reply_error(QNetworkReply *reply) {
    if (reply->error() != QNetworkReply::NoError) {
        return reply->errorString();
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
        return QString("Error transferring %1 - server replied: %2")
            .arg(reply->url().toString(),
                 reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
    }
    if (!reply->isReadable()) {
        return QString("Error transferring %1 - reply not readable").arg(reply->url().toString());
    }
    return QString();
}

void print_error(const QString &text) {
    std::fputs(text.toUtf8().constData(), stderr);
    std::fputc('\n', stderr);
}

// Read more than this and the transfer waits until the file has it.
const qint64 read_buffer_bytes = 1 << 20;

// The self-pipe of the signal handler: written there, read by the notifier
// in the main thread. -1 while no Download lives.
std::atomic<int> signal_pipe[2] = {{-1}, {-1}};
struct sigaction previous_term {};
struct sigaction previous_hup {};

void on_signal(int signo) {
    const int saved = errno;
    const int fd = signal_pipe[1].load();
    if (fd >= 0) {
        const char byte = char(signo);
        // A full pipe already holds a signal to act on.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

bool is_success(QNetworkReply *reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() >= 200 &&
           status.toInt() <= 299;
}

QString size_text(qlonglong bytes) {
    return QString::number(double(bytes) / 1024.0, 'f', 1) + "KB";
}

}  // namespace

Download::Download(int stall_seconds)
    : manager(new QNetworkAccessManager),
      stall_seconds(stall_seconds),
      stall_timer(new QTimer(this)) {
    stall_timer->setSingleShot(true);
    stall_timer->setInterval(stall_seconds * 1000);
    connect(stall_timer, &QTimer::timeout, this, [this] {
        fail(QString("download failed: no data for %1 s").arg(this->stall_seconds));
    });
}

Download::~Download() {
    if (handlers_installed) {
        ::sigaction(SIGTERM, &previous_term, nullptr);
        ::sigaction(SIGHUP, &previous_hup, nullptr);
        for (std::atomic<int> &fd : signal_pipe) {
            ::close(fd.exchange(-1));
        }
    }
    delete manager;
    delete file;
}

void Download::install_signal_handlers() {
    // Only one Download at a time owns the handlers.
    if (handlers_installed || signal_pipe[0].load() >= 0) {
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    signal_pipe[0] = fds[0];
    signal_pipe[1] = fds[1];
    signal_notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
    connect(signal_notifier, &QSocketNotifier::activated, this, &Download::signal_arrived);
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &previous_term);
    ::sigaction(SIGHUP, &action, &previous_hup);
    handlers_installed = true;
}

void Download::signal_arrived() {
    char signo = 0;
    if (::read(signal_pipe[0].load(), &signo, 1) != 1) {
        return;
    }
    if (reply) {
        fail(QString("download failed: %1").arg(QString::fromLocal8Bit(::strsignal(signo))));
    } else {
        // The window closes and the entry point removes the copy with this
        // object, as after the quit key.
        QCoreApplication::exit(128 + signo);
    }
}

QString Download::load(const QString &url_text) {
    const QUrl url(url_text, QUrl::TolerantMode);
    if (url.isLocalFile()) {
        return QDir::toNativeSeparators(url.toLocalFile());
    }
    if (url.isRelative()) {
        return QDir::toNativeSeparators(url_text);
    }

    install_signal_handlers();
    delete file;
    file = nullptr;
    failure.clear();

    QEventLoop loop;
    QNetworkRequest request(url);
    // Qt 5 follows no redirect by default, which would store the redirect
    // page as the document.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> owned(manager->get(request));
    reply = owned.get();
    reply->setReadBufferSize(read_buffer_bytes);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::downloadProgress, this, &Download::progress);
    connect(reply, &QNetworkReply::metaDataChanged, this, &Download::check_declared_length);
    connect(reply, &QNetworkReply::readyRead, this, &Download::write_arrived);
    // Anything that arrives counts as data: a redirect, the head, the body.
    connect(reply, &QNetworkReply::metaDataChanged, stall_timer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::readyRead, stall_timer, qOverload<>(&QTimer::start));
    connect(reply, &QNetworkReply::redirected, stall_timer, qOverload<>(&QTimer::start));
    stall_timer->start();
    // A reply can only finish in the loop, never inside get().
    if (!reply->isFinished()) {
        loop.exec();
    }
    stall_timer->stop();
    if (failure.isNull()) {
        write_arrived();
    }
    reply = nullptr;

    QString error = failure;
    if (error.isNull()) {
        error = reply_error(owned.get());
    }
    if (error.isNull() && (file || open_file())) {
        file->close();
        return file->fileName();
    }
    if (error.isNull()) {
        error = failure;
    }
    print_error(error);
    delete file;
    file = nullptr;
    return QString();
}

void Download::fail(const QString &text) {
    if (failure.isNull()) {
        failure = text;
    }
    if (reply && reply->isRunning()) {
        reply->abort();
    }
}

// A length the temporary directory cannot hold is refused before a byte is
// written: the server may well mean it.
void Download::check_declared_length() {
    if (!reply || !is_success(reply) || file) {
        return;
    }
    const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    const QString temp_dir = QDir::tempPath();
    struct statvfs fs {};
    if (!declared.isValid() || temp_dir.isEmpty() ||
        ::statvfs(QFile::encodeName(temp_dir).constData(), &fs) != 0) {
        return;
    }
    const qulonglong free_bytes = qulonglong(fs.f_bavail) * fs.f_frsize;
    if (declared.toULongLong() > free_bytes) {
        fail(QString("download failed: %1 bytes do not fit in %2 (%3 bytes free)")
                 .arg(declared.toULongLong())
                 .arg(temp_dir)
                 .arg(free_bytes));
    }
}

bool Download::open_file() {
    const QString name = file_name_of(reply ? reply->url() : QUrl());
    // Qt gives an empty name for a TMPDIR that does not exist; the template
    // would then name a file in the root directory.
    const QString temp_dir = QDir::tempPath();
    if (temp_dir.isEmpty()) {
        fail("failed to write " + name + ": no temporary directory");
        return false;
    }
    file = new QTemporaryFile(temp_dir + QDir::separator() + name);
    file->setAutoRemove(true);
    if (!file->open()) {
        const QString shown = file->fileName().isEmpty() ? file->fileTemplate() : file->fileName();
        fail("failed to write " + shown + ": " + file->errorString());
        delete file;
        file = nullptr;
        return false;
    }
    return true;
}

// Moves what has arrived to the file, so that memory holds at most the read
// buffer. The body of a failed reply is read and dropped.
void Download::write_arrived() {
    if (!reply || !failure.isNull()) {
        return;
    }
    if (!is_success(reply)) {
        reply->readAll();
        return;
    }
    if (!file && !open_file()) {
        return;
    }
    char buffer[64 * 1024];
    qint64 got;
    while ((got = reply->read(buffer, sizeof buffer)) > 0) {
        for (qint64 done = 0; done < got;) {
            const ssize_t written = ::write(file->handle(), buffer + done, size_t(got - done));
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                // The system's reason: "No space left on device", "File too
                // large"; a write of 0 bytes has none.
                const int error = written < 0 ? errno : ENOSPC;
                fail("failed to write " + file->fileName() + ": " +
                     QString::fromLocal8Bit(std::strerror(error)));
                return;
            }
            done += written;
        }
    }
}

void Download::progress(qlonglong bytes_received, qlonglong bytes_total) {
    // Without a declared length only what has arrived is known.
    const QString text = bytes_total < 0
                             ? size_text(bytes_received)
                             : QString::number(double(bytes_received) / 1024.0, 'f', 1) + "/" +
                                   size_text(bytes_total);
    std::cout << text.toStdString() << " downloaded\r";
    // The line has no newline, so a terminal would show it only at exit.
    std::cout.flush();
}
