#pragma once

#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include <QFile>
#include <QImage>
#include <QLineF>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QStringList>

// What the SyncTeX round-trip tests share: the recording editor's output, the
// target mark on screen, and where a page point is shown.
namespace round_trip {

// A program that writes the words it was started with, each ended by a NUL
// byte, into the file of its own name plus ".out"; its path, or empty.
inline QString write_recorder(const QString &path) {
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly)) {
        return QString();
    }
    script.write(
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && "
        "mv \"$0.tmp\" \"$0.out\"\n");
    script.close();
    script.setPermissions(script.permissions() | QFile::ExeOwner);
    QFile::remove(path + ".out");
    return path;
}

// The arguments a recording command wrote to `out`, each ended by a NUL;
// empty when there is no such file.
inline QStringList recorded_arguments(const QString &out) {
    QFile file(out);
    if (!file.open(QIODevice::ReadOnly)) {
        return QStringList();
    }
    QStringList words;
    for (const QByteArray &word : file.readAll().split('\0')) {
        words << QFile::decodeName(word);
    }
    words.removeLast();  // after the last NUL
    return words;
}

// The mark's tint (much more red and green than blue, which neither the
// pages nor the background have).
inline bool tinted(QRgb pixel) {
    return qRed(pixel) - qBlue(pixel) > 50 && qGreen(pixel) - qBlue(pixel) > 30;
}

// The bounding box of the tinted pixels; invalid when there are none.
inline QRect tinted_area(const QImage &image) {
    QRect area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (tinted(image.pixel(x, y))) {
                area |= QRect(x, y, 1, 1);
            }
        }
    }
    return area;
}

// The canvas pixel that shows `point` of `page` (to within two points);
// (-1, -1) when it is not on screen.
inline QPoint pixel_of(Viewer &viewer, int page, QPointF point) {
    const Canvas *canvas = viewer.get_canvas();
    const ResourceManager *res = viewer.get_res();
    QPoint best(-1, -1);
    double best_distance = 2;
    for (int y = 0; y < canvas->height(); ++y) {
        for (int x = 0; x < canvas->width(); ++x) {
            const PageLocation loc = canvas->get_layout()->get_location_at(x, y);
            if (loc.page != page) {
                continue;
            }
            const QPointF at(loc.x * res->get_page_width(page, false),
                             loc.y * res->get_page_height(page, false));
            const double distance = QLineF(at, point).length();
            if (distance < best_distance) {
                best_distance = distance;
                best = QPoint(x, y);
            }
        }
    }
    return best;
}

}  // namespace round_trip
