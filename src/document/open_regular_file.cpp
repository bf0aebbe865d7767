#include "document/open_regular_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char not_regular[] = "not a regular file";

std::unique_ptr<QFile> refuse(QString *reason, const QString &why) {
    if (reason) {
        *reason = why;
    }
    return nullptr;
}

QString system_reason() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Closes its descriptor itself instead of leaving that to Qt: ThreadSanitizer
// ignores what Qt's library does, and a descriptor it never saw closed makes
// the next file given the same number look shared with the thread that opened
// this one.
class DescriptorFile : public QFile {
public:
    DescriptorFile(const QString &path, int fd) : QFile(path), fd(fd) {}
    ~DescriptorFile() override {
        close();
        ::close(fd);
    }
    bool open_descriptor() { return open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle); }

private:
    const int fd;
};

}  // namespace

std::unique_ptr<QFile> open_regular_file(const QString &path, QString *reason) {
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        errno = ENOENT;
        return refuse(reason, system_reason());
    }
    // stat first: opening some devices has effects of its own.
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        return refuse(reason, system_reason());
    }
    if (!S_ISREG(st.st_mode)) {
        return refuse(reason, not_regular);
    }
    // Non-blocking, so that a FIFO put in its place meanwhile cannot hold the
    // open; the descriptor's own type is what counts.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return refuse(reason, system_reason());
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const QString why = S_ISREG(st.st_mode) ? system_reason() : QString(not_regular);
        ::close(fd);
        return refuse(reason, why);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) {
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    auto file = std::make_unique<DescriptorFile>(path, fd);
    if (!file->open_descriptor()) {
        return refuse(reason, file->errorString());
    }
    return file;
}
