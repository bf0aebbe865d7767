#pragma once

#include <QByteArray>
#include <QFile>

// A field of this process's /proc/self/status ("VmRSS", "VmHWM", "RssAnon",
// ...) in bytes, or -1 when it cannot be read.
inline double process_status_bytes(const char *field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key)) {
            // "VmRSS:     123456 kB"
            return line.mid(key.size()).trimmed().split(' ').first().toDouble() * 1024.0;
        }
    }
    return -1;
}

// The same in MiB, or -1.
inline double process_status_mib(const char *field) {
    const double bytes = process_status_bytes(field);
    return bytes < 0 ? -1 : bytes / (1024.0 * 1024.0);
}
