#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusMessage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QVector>

class Viewer;

// The window's face on the session bus, exported at "/" under the process's
// service name: editors move the view with view() or view_target(),
// `morvalen --synctex-forward` calls synctex_forward(), a second start on the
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
    // Forward search in the window's SyncTeX data (read on a thread of its
    // own, once per version of the data): shows where `line` (from 1) of
    // `texfile` (absolute) was set, as view_target() shows it, and comes
    // forward. Among pages that set the line the one nearest the page shown
    // wins. The reply comes once the data has answered: "" when the target is
    // shown, "no_data" or "no_position" when nothing moved. (`message` is
    // the call itself, which the bus hands over and does not count as an
    // argument.)
    QString synctex_forward(QString filename, int line, int column, QString texfile,
                            const QDBusMessage &message);
    void focus();
    QString filepath();
    void reload();

private slots:
    void emit_edit_signal(int page, int x, int y);

private:
    // Opens `filename` (a path or a file URL) unless it names the shown file.
    void show_file(const QString &filename);
    void show_target(int page, const QVector<QRectF> &boxes);

    Viewer *viewer;
};
