#pragma once

#include <QFileInfo>
#include <QString>

#include <vector>

// Manuals from Debian's texlive-latex-recommended-doc, when it is installed:
// real LaTeX documents, with an outline entry and a named destination per
// section, page labels and links. Benchmarks measure them beside their own
// fixtures; nothing installs them and no test reads them.
struct RealManual {
    const char *name;
    QString path;
};

inline std::vector<RealManual> installed_manuals() {
    static const char *const dir = "/usr/share/doc/texlive-doc/latex/";
    static const char *const candidates[][2] = {
        {"xcolor", "xcolor/xcolor.pdf"},
        {"microtype-code", "microtype/microtype-code.pdf"},
        {"lwarp", "lwarp/lwarp.pdf"},
    };
    std::vector<RealManual> found;
    for (const auto &candidate : candidates) {
        QString path = QString(dir) + candidate[1];
        if (QFileInfo(path).isFile())
            found.push_back({candidate[0], path});
    }
    return found;
}
