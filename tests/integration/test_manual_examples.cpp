#include "app/Viewer.h"
#include "document/ResourceManager.h"
#include "integration/single_instance.h"
#include "view/Canvas.h"
#include "view/Layout.h"

#include "LatexFixture.h"
#include "ProgramDriver.h"
#include "round_trip_helpers.h"
#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QLineF>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/types.h>

using test_support::Launch;
using test_support::program_environment;
using test_support::ProgramDriver;
using test_support::show_active;

namespace {

using round_trip::pixel_of;

// The example blocks (.EX to .EE) of the manual page's EXAMPLES section, as
// a reader sees them.
QStringList manual_examples() {
    QFile file(qEnvironmentVariable("MORVALEN_SOURCE_DIR") + "/data/morvalen.1");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList blocks;
    bool in_examples = false;
    bool in_block = false;
    QString block;
    for (QString line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith(".SH ")) {
            in_examples = line == ".SH EXAMPLES";
        } else if (in_examples && line == ".EX") {
            in_block = true;
            block.clear();
        } else if (in_block && line == ".EE") {
            in_block = false;
            blocks << block;
        } else if (in_block) {
            static const QRegularExpression font("\\\\f[BIRP]");
            line.remove(font);
            line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\");
            block += line + '\n';
        }
    }
    return blocks;
}

QString example_with(const QString &text) {
    for (const QString &block : manual_examples()) {
        if (block.contains(text))
            return block;
    }
    return QString();
}

bool write_file(const QString &path, const QByteArray &text, bool executable = false) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return !executable || file.setPermissions(file.permissions() | QFile::ExeOwner);
}

// The services of viewers of other processes that show `pdf`. (This
// process's own would be asked while it cannot answer.)
QStringList viewers_showing(const QString &pdf) {
    const QString own = ProgramDriver::service_of(QCoreApplication::applicationPid());
    QStringList found;
    for (const QString &name :
         QDBusConnection::sessionBus().interface()->registeredServiceNames().value()) {
        if (name.startsWith("morvalen.pid") && name != own && ProgramDriver::filepath(name) == pdf)
            found << name;
    }
    return found;
}

// A shell running one example in a process group of its own, so that the
// whole pipeline ends with it.
class Shell {
public:
    Shell(const QString &script, const QProcessEnvironment &env, const QString &dir) {
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(dir);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start("setsid", {"bash", "-c", script});
        process.waitForStarted();
    }
    ~Shell() {
        if (process.state() != QProcess::NotRunning) {
            ::kill(-pid_t(process.processId()), SIGTERM);
            process.waitForFinished(10000);
        }
    }
    // The exit code once it ended within the wait, else -2.
    int finish() {
        ProgramDriver::wait_until([this] { return process.state() == QProcess::NotRunning; });
        return process.state() == QProcess::NotRunning &&
                       process.exitStatus() == QProcess::NormalExit
                   ? process.exitCode()
                   : -2;
    }
    QByteArray output() { return process.readAll(); }

private:
    QProcess process;
};

}  // namespace

// The editor examples of the manual page, run as printed in a directory with
// paper.tex and its paper.pdf, with the built program as "morvalen" on the
// PATH and a "vim" that only writes down how it was called.
class TestManualExamples : public QObject {
    Q_OBJECT

    QTemporaryDir bin, work;
    std::unique_ptr<LatexFixture> latex;
    QProcessEnvironment env;

private slots:
    void initTestCase() {
        MORVALEN_REQUIRE_PDFLATEX();
        for (const char *tool : {"synctex", "dbus-monitor", "setsid", "make"}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP(qPrintable(QString("needs %1").arg(tool)));
        }
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        QVERIFY(QFile::link(qEnvironmentVariable("MORVALEN_BINARY"), bin.filePath("morvalen")));
        QVERIFY(write_file(bin.filePath("vim"),
                           "#!/bin/sh\n"
                           "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$0.tmp\" && "
                           "mv \"$0.tmp\" \"$0.out\"\n",
                           true));
        latex = std::make_unique<LatexFixture>(work.path());
        QVERIFY2(latex->build(), qPrintable(latex->log()));
        env = program_environment();
        env.insert("PATH", bin.path() + ":" + env.value("PATH"));
    }

    // Line 42 of the example stands for a line the fixture has.
    void forward_search() {
        QString example = example_with("--synctex-forward");
        QVERIFY(example.contains("42:0:paper.tex paper.pdf"));
        const LatexFixture::Word charlie = latex->word("Charlie");
        const LatexFixture::Word alpha = latex->word("Alpha");
        const auto on_line = [&](int line) {
            return QString(example).replace("42:", QString("%1:").arg(line));
        };

        // A running window moves.
        {
            Viewer viewer(latex->pdf());
            QVERIFY(show_active(&viewer));
            dbus_init(&viewer);
            Shell shell(on_line(charlie.line), env, latex->dir());
            QCOMPARE(shell.finish(), 0);
            QCOMPARE(viewer.get_canvas()->get_layout()->get_page(), charlie.page);
            QCOMPARE(viewer.get_canvas()->get_layout()->get_target_page(), charlie.page);
        }
        // Without one, the first run opens a window and the next one moves
        // it: no second window, however soon it comes.
        Shell opening(on_line(charlie.line), env, latex->dir());
        QVERIFY(
            ProgramDriver::wait_until([&] { return !viewers_showing(latex->pdf()).isEmpty(); }));
        Shell moving(on_line(alpha.line), env, latex->dir());
        QCOMPARE(moving.finish(), 0);
        const QStringList shown = viewers_showing(latex->pdf());
        QCOMPARE(shown.size(), 1);
        QVERIFY(
            ProgramDriver::quit(shown.first().mid(QString("morvalen.pid").size()).toLongLong()));
        QCOMPARE(opening.finish(), 0);
    }

    // The listener turns a Control-click into the editor's command line.
    void inverse_search() {
        const QString example = example_with("dbus-monitor");
        QVERIFY(!example.isEmpty());
        const QString out = bin.filePath("vim.out");
        QFile::remove(out);
        const LatexFixture::Word bravo = latex->word("Bravo");
        Viewer viewer(latex->pdf());
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        viewer.get_canvas()->get_layout()->scroll_page(bravo.page, false);
        const QPoint pixel = pixel_of(viewer, bravo.page, latex->box(bravo).center());
        QVERIFY(pixel.x() >= 0);

        Shell listener(example, env, latex->dir());
        // The monitor's match rule is in place at some point after the start;
        // clicks before it are lost, as they would be for the user. One click
        // a second, ten at most: together less than the 4 KB that mawk reads
        // of a pipe before it acts without -W interactive.
        for (int click = 0; click < 10 && !QFileInfo::exists(out); ++click) {
            QTest::mouseClick(viewer.get_canvas(), Qt::LeftButton, Qt::ControlModifier, pixel);
            ProgramDriver::wait_until([&] { return QFileInfo::exists(out); }, 1000);
        }
        QVERIFY2(QFileInfo::exists(out), listener.output().constData());
        const QStringList vim = round_trip::recorded_arguments(out);
        QCOMPARE(vim.size(), 3);
        QCOMPARE(vim[0], QString("--remote-silent"));
        QCOMPARE(vim[1], "+" + QString::number(bravo.line));
        QCOMPARE(QFileInfo(vim[2]).canonicalFilePath(), bravo.file);
    }

    // A build, then the window that shows the document reloads.
    void reload_after_a_build() {
        const QString example = example_with("--reload");
        QVERIFY(!example.isEmpty());
        QVERIFY(write_file(latex->dir() + "/Makefile",
                           "paper.pdf: paper.tex\n"
                           "\tpdflatex -synctex=1 -interaction=nonstopmode paper.tex\n"));
        Viewer viewer(latex->pdf());
        QVERIFY(show_active(&viewer));
        dbus_init(&viewer);
        QCOMPARE(viewer.get_res()->get_page_count(), 3);

        QFile source(latex->main_file());
        QVERIFY(source.open(QIODevice::ReadOnly));
        QByteArray text = source.readAll();
        source.close();
        text.replace("\\end{document}", "\\newpage\nA fourth page.\n\\end{document}");
        QVERIFY(write_file(latex->main_file(), text));
        Shell build(example, env, latex->dir());
        const int code = build.finish();
        QVERIFY2(code == 0, build.output().constData());
        QCOMPARE(viewer.get_res()->get_page_count(), 4);
    }
};

MORVALEN_TEST(TestManualExamples)

#include "test_manual_examples.moc"
