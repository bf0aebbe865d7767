#pragma once

#include "PdfBuilder.h"
#include "test_main.h"

#include "app/Viewer.h"
#include "view/SingleLayout.h"

#include <QColor>
#include <QDesktopServices>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

class ResourceManager;

// Helpers shared by the page-view tests.
namespace view_test {

// Writes the fixture into the scratch directory; empty on failure.
inline QString write_pdf(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

using test_support::capture_stderr;

// A main window that is never shown and a single layout of the test's own on
// it. The main window may queue its first pages by itself; tests that need a
// page nobody asked for use one far from the first.
struct LayoutHost {
    explicit LayoutHost(const QString &file, int view_width = 600, int view_height = 800);
    ResourceManager *res() const;
    // One paint of the layout into an image of the view's size filled with
    // `background` first.
    QImage render(QColor background = Qt::black, bool replace = false) const;

    std::unique_ptr<Viewer> viewer;
    std::unique_ptr<SingleLayout> layout;
    int width;
    int height;
};

// Queues page for rendering and waits until the render thread has installed
// its links and text (it does so after the first image). False on timeout.
bool wait_for_page_data(ResourceManager *res, int page);

// Sets a value in the user's configuration file for the life of the object.
// QSettings objects on one file share their data within a process, so the
// configuration store sees the value at once.
class ScopedSetting {
public:
    ScopedSetting(const QString &key, const QVariant &value)
        : settings(QSettings::NativeFormat, QSettings::UserScope, "morvalen", QString()), key(key) {
        settings.setValue(key, value);
    }
    ~ScopedSetting() { settings.remove(key); }

private:
    QSettings settings;
    QString key;
};

// Takes the desktop's URL handling for some schemes, so that no browser or
// file manager starts, and records what reached it.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    explicit UrlRecorder(const QStringList &schemes) : schemes(schemes) {
        for (const QString &scheme : schemes) {
            QDesktopServices::setUrlHandler(scheme, this, "open");
        }
    }
    ~UrlRecorder() override {
        for (const QString &scheme : schemes) {
            QDesktopServices::unsetUrlHandler(scheme);
        }
    }

    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls.append(url); }

private:
    QStringList schemes;
};

}  // namespace view_test
