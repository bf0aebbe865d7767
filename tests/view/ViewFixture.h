#pragma once

#include "PdfBuilder.h"
#include "test_main.h"

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>

// Helpers shared by the page-view tests.
namespace view_test {

// Writes the fixture into the scratch directory; empty on failure.
inline QString write_pdf(const PdfBuilder &pdf, const QString &name) {
    return pdf.write(test_support::scratch_dir() + "/" + name);
}

// What standard error received while `body` ran.
QByteArray capture_stderr(const std::function<void()> &body);

// Sets a value in the user's configuration file for the life of the object.
// QSettings objects on one file share their data within a process, so the
// configuration store sees the value at once.
class ScopedSetting {
public:
    ScopedSetting(const QString &key, const QVariant &value)
        : settings(QSettings::IniFormat, QSettings::UserScope, "morvalen", QString()), key(key) {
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
