#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>
#include <QVariant>

#include <cstdio>
#include <functional>
#include <vector>

class QWidget;

// Every test class of a suite registers itself here; the suite's one
// executable runs them all. An argument naming a class runs only that class
// and passes the remaining arguments to QtTest.
namespace test_support {

struct TestEntry {
    const char *name;
    std::function<QObject *()> create;
};

std::vector<TestEntry> &registry();

struct Registrar {
    Registrar(const char *name, std::function<QObject *()> create) {
        registry().push_back({name, std::move(create)});
    }
};

// A directory that lives for the whole test run, for fixtures and scratch files.
QString scratch_dir();

// Collects what is written to standard error while it lives.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QString text();

private:
    void release();

    // Opened through the C library rather than Qt, so that ThreadSanitizer
    // sees the descriptor created here: its number may be one a finished
    // reader thread closed before, and Qt's own opening is invisible to it.
    std::FILE *file = nullptr;
    int saved = -1;
};

// What standard error received while `body` ran.
QByteArray capture_stderr(const std::function<void()> &body);

// Shows the window and waits until it is the active window. Without a window
// manager nobody hands out the input focus, so the window asks for it.
bool show_active(QWidget *window);

// What a helper program did: whether it ended in time, its exit code (-1
// when it crashed or was killed) and its merged output.
struct Run {
    bool finished = false;
    int exit_code = -1;
    QByteArray out;
};

// Runs a helper program with a bounded wait: a hung tool must fail the test,
// not stall the suite.
Run run_tool(const QString &program, const QStringList &args, int timeout_ms = 60000);

// Holds a run-time override of the configuration for the lifetime of the
// guard; the store is process-wide, so every test puts back what it found.
class ScopedTmpValue {
public:
    ScopedTmpValue(const QString &key, const QVariant &value);
    ~ScopedTmpValue();

private:
    QString key;
    QVariant old;
};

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

}  // namespace test_support

#define MORVALEN_TEST(Class) \
    static test_support::Registrar registrar_##Class(#Class, [] { return new Class; });
