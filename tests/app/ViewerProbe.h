#pragma once

#include "app/MessageStrip.h"
#include "app/SignalBridge.h"
#include "app/Viewer.h"

#include "document/ResourceManager.h"

#include <QLineEdit>
#include <QProgressBar>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>

class Toc;

// The parts of a Viewer its tests look at that a user sees but the class
// does not offer: the message strip, the progress bar, the table of
// contents, the reload bridge's queue, the save behind its dialog, and the
// starter of other processes.
class ViewerProbe {
public:
    static MessageStrip &strip(Viewer &viewer) { return viewer.strip; }
    static QString strip_text(Viewer &viewer) { return viewer.strip.text(); }
    static bool strip_shown(Viewer &viewer) { return !viewer.strip.isHidden(); }
    static QLineEdit &password_entry(Viewer &viewer) { return viewer.strip.password_entry(); }
    static QProgressBar &progress_bar(Viewer &viewer) { return viewer.progress_bar; }
    static Toc *toc(Viewer &viewer) { return viewer.toc; }
    // The socket end where signals wait to become reloads.
    static int bridge_read_end(Viewer &viewer) { return viewer.bridge->read_end(); }
    // Reloads and waits until the new document is in (false if it never is).
    static bool reload(Viewer &viewer) {
        viewer.reload();
        return settled(viewer);
    }
    // Waits until no document is being opened.
    static bool settled(Viewer &viewer) {
        return QTest::qWaitFor([&] { return !viewer.get_res()->is_loading(); }, 20000);
    }
    static bool save_to(Viewer &viewer, const QString &target) { return viewer.save_to(target); }
    static std::function<bool(const QString &, const QStringList &)> &start_process(
        Viewer &viewer) {
        return viewer.start_process;
    }
};
