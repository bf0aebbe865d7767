#pragma once

#include <QDBusAbstractAdaptor>
#include <QString>

class Viewer;

// The window's face on the session bus, exported at "/" under the process's
// service name: editors move the view with view(), a second start on the same
// file asks for filepath() and focus(), and a Control-click reaches editors
// as edit(). Calls arrive on the GUI thread through the event loop.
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
    void focus();
    QString filepath();

private slots:
    void emit_edit_signal(int page, int x, int y);

private:
    Viewer *viewer;
};
