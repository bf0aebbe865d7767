#pragma once

#include <QDBusAbstractAdaptor>
#include <QList>
#include <QString>

class Viewer;

// The window's face on the session bus, exported at "/" under the process's
// service name: editors move the view with view(), a forward search (a
// second process of the program) with view_target(), a second start on the
// same file asks for filepath() and focus(), `morvalen --reload` calls
// reload(), and a Control-click reaches editors as edit(). Calls arrive on
// the GUI thread through the event loop.
class SourceCorrelate : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "morvalen.SourceCorrelate")

public:
    // The viewer is also the parent, which deletes the adaptor.
    explicit SourceCorrelate(Viewer *viewer);

signals:
    void edit(QString filename, int page, int x, int y);

public slots:
    void view(QString filename, int page, double x, double y);
    // Shows `page` of the file (opened first when it is another one) and
    // marks `boxes` on it for a moment: x, y, width and height of each box
    // in turn, in points of the unrotated page. The grid centres the first
    // box as view() centres its point; without boxes the page is shown as
    // the page keys show it. A negative page does nothing.
    void view_target(QString filename, int page, QList<double> boxes);
    void focus();
    QString filepath();
    void reload();

private slots:
    void emit_edit_signal(int page, int x, int y);

private:
    // Opens `filename` (a path or a file URL) unless it names the shown file.
    void show_file(const QString &filename);

    Viewer *viewer;
};
