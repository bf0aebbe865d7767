#pragma once

#include <QSize>
#include <QString>

#include <vector>

// The command line without the options Qt takes out of it for itself
// (QCoreApplication, QGuiApplication, QApplication and the xcb platform
// plugin of Qt 5.15), as the application object would leave it, so that the
// program's own options can be read before that object exists. Words point
// into argv; the vector ends with a null pointer, which argc does not count.
std::vector<char *> without_qt_options(int argc, char **argv);

// argv for the application object: without any -stylesheet option whose file
// style_sheet_problem refuses, each refusal reported on standard error (Qt
// would read the whole file into memory, or block on a FIFO). Words point
// into argv; the vector ends with a null pointer.
std::vector<char *> with_usable_style_sheets(int argc, char **argv);

// Empty when `path` names a style sheet that may be read: a regular file,
// after following symbolic links, of at most a few megabytes. Otherwise why
// not.
QString style_sheet_problem(const QString &path);

// The application's style sheet text, or an empty one after a message on
// standard error when it names a file ("file:///" and a path) that
// style_sheet_problem refuses.
QString usable_style_sheet(const QString &style_sheet);

// The size the window will be given by the last -geometry or -qwindowgeometry
// option ("[=][W][xH][{+-}X{+-}Y]", as Qt reads it), each side -1 when not
// given; QSize(-1, -1) without such an option.
QSize requested_window_size(int argc, char **argv);
