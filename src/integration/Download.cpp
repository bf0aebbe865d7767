#include "integration/Download.h"

#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>
#include <QUrl>

#include <cstdio>
#include <iomanip>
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

}  // namespace

Download::Download() : manager(new QNetworkAccessManager) {}

Download::~Download() {
    delete manager;
    delete file;
}

QString Download::load(const QString &url_text) {
    const QUrl url(url_text, QUrl::TolerantMode);
    if (url.isLocalFile()) {
        return QDir::toNativeSeparators(url.toLocalFile());
    }
    if (url.isRelative()) {
        return QDir::toNativeSeparators(url_text);
    }

    QEventLoop loop;
    connect(manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    QNetworkRequest request(url);
    // Qt 5 follows no redirect by default, which would store the redirect
    // page as the document.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager->get(request));
    connect(reply.get(), &QNetworkReply::downloadProgress, this, &Download::progress);
    // A reply can only finish in the loop, never inside get().
    loop.exec();

    delete file;
    file = nullptr;
    const QString error = reply_error(reply.get());
    if (!error.isNull()) {
        print_error(error);
        return QString();
    }

    // Qt gives an empty name for a TMPDIR that does not exist; the template
    // would then name a file in the root directory.
    const QString temp_dir = QDir::tempPath();
    if (temp_dir.isEmpty()) {
        print_error("failed to write " + file_name_of(url) + ": no temporary directory");
        return QString();
    }
    file = new QTemporaryFile(temp_dir + QDir::separator() + file_name_of(url));
    file->setAutoRemove(true);
    const QByteArray body = reply->readAll();
    if (!file->open() || file->write(body) != body.size() || !file->flush()) {
        const QString name = file->fileName().isEmpty() ? file->fileTemplate() : file->fileName();
        print_error("failed to write " + name + ": " + file->errorString());
        return QString();
    }
    file->close();
    return file->fileName();
}

void Download::progress(qlonglong bytes_received, qlonglong bytes_total) {
    std::cout << std::fixed << std::setprecision(1) << float(bytes_received) / 1024.0f << "/"
              << float(bytes_total) / 1024.0f << "KB downloaded\r";
    // The line has no newline, so a terminal would show it only at exit.
    std::cout.flush();
}
