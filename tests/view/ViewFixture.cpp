#include "ViewFixture.h"

#include <QFile>

#include <cstdio>
#include <iostream>

#include <unistd.h>

namespace view_test {

QByteArray capture_stderr(const std::function<void()> &body) {
    const QString path = test_support::scratch_dir() + "/view-stderr.txt";
    QFile capture(path);
    if (!capture.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return "cannot capture";
    }
    std::cerr.flush();
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    body();
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    capture.close();
    if (!capture.open(QIODevice::ReadOnly)) {
        return "cannot read capture";
    }
    return capture.readAll();
}

}  // namespace view_test
