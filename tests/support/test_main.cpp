#include "test_main.h"

#include "app/start_up.h"
#include "config/Config.h"
#include "document/FileNameCodec.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#include <sanitizer/common_interface_defs.h>
#define MORVALEN_SANITIZER_REPORTS 1
#endif

namespace test_support {

std::vector<TestEntry> &registry() {
    static std::vector<TestEntry> entries;
    return entries;
}

static QTemporaryDir *scratch = nullptr;

QString scratch_dir() {
    return scratch->path();
}

StderrCapture::StderrCapture() : file(std::tmpfile()) {
    std::cerr.flush();
    std::fflush(stderr);
    if (file) {
        saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file), STDERR_FILENO);
    }
}

StderrCapture::~StderrCapture() {
    release();
    if (file) {
        std::fclose(file);
    }
}

void StderrCapture::release() {
    if (saved < 0)
        return;
    std::cerr.flush();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    saved = -1;
}

QString StderrCapture::text() {
    release();
    QByteArray bytes;
    if (file) {
        std::rewind(file);
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            bytes.append(buffer, int(got));
        }
    }
    return QString::fromLocal8Bit(bytes);
}

QByteArray capture_stderr(const std::function<void()> &body) {
    StderrCapture capture;
    body();
    return capture.text().toLocal8Bit();
}

bool show_active(QWidget *window) {
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

Run run_tool(const QString &program, const QStringList &args, int timeout_ms) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    Run run;
    if (!process.waitForStarted(timeout_ms)) {
        run.out = process.errorString().toLocal8Bit();
        return run;
    }
    run.finished = process.waitForFinished(timeout_ms);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(5000);
    }
    run.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAll();
    return run;
}

ScopedTmpValue::ScopedTmpValue(const QString &key, const QVariant &value)
    : key(key), old(Config::get_instance()->get_tmp_value(key)) {
    Config::get_instance()->set_tmp_value(key, value);
}

ScopedTmpValue::~ScopedTmpValue() {
    Config::get_instance()->set_tmp_value(key, old);
}

}  // namespace test_support

int main(int argc, char **argv) {
#ifdef MORVALEN_SANITIZER_REPORTS
    // A sanitizer report ends the run; written while a test collects
    // standard error (StderrCapture) it would land in that test's file and
    // be lost. It goes to the standard error the run started with instead.
    const int report_fd = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (report_fd >= 0) {
        __sanitizer_set_report_fd(reinterpret_cast<void *>(std::intptr_t(report_fd)));
    }
#endif
    // File names as the program handles them: by their bytes.
    FileNameCodec::install();
    // Never read or write the user's configuration: point XDG at an empty
    // directory before anything creates the configuration store.
    QTemporaryDir config_home;
    qputenv("XDG_CONFIG_HOME", config_home.path().toLocal8Bit());
    // Nor the places the user's documents were left at; the programs the
    // tests start inherit both.
    QTemporaryDir state_home;
    qputenv("XDG_STATE_HOME", state_home.path().toLocal8Bit());
    QTemporaryDir scratch;
    test_support::scratch = &scratch;

    set_application_attributes();
    QApplication app(argc, argv);
    // Windows built by the tests open every document afresh, whatever an
    // earlier test left it at; the tests of that memory switch it on.
    Config::get_instance()->set_tmp_value("Settings/remember_position", false);
    const char *only = nullptr;
    int first_arg = 1;
    if (argc > 1 && argv[1][0] != '-') {
        only = argv[1];
        first_arg = 2;
    }
    std::vector<char *> args{argv[0]};
    for (int i = first_arg; i < argc; ++i)
        args.push_back(argv[i]);

    int failures = 0;
    bool found = false;
    for (const auto &entry : test_support::registry()) {
        if (only && std::strcmp(only, entry.name) != 0)
            continue;
        found = true;
        std::unique_ptr<QObject> test(entry.create());
        failures += QTest::qExec(test.get(), int(args.size()), args.data());
    }
    if (only && !found) {
        qWarning("no test class named %s", only);
        return 2;
    }
    return failures == 0 ? 0 : 1;
}
