#include "LatexFixture.h"
#include "ProgramDriver.h"
#include "round_trip_helpers.h"
#include "test_main.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using test_support::Launch;
using test_support::program_environment;
using test_support::ProgramDriver;

namespace {

using round_trip::tinted_area;
using round_trip::write_recorder;

// The code blocks of one language in the README's section `heading`, in
// their order.
QStringList readme_blocks(const QString &heading, const QString &language) {
    QFile file(qEnvironmentVariable("MORVALEN_SOURCE_DIR") + "/README.md");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList blocks;
    bool in_section = false;
    QString block;
    bool in_block = false;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('#')) {
            in_section = line == heading;
            continue;
        }
        if (!in_section)
            continue;
        if (!in_block && line == "```" + language) {
            in_block = true;
            block.clear();
        } else if (in_block && line == "```") {
            in_block = false;
            blocks << block;
        } else if (in_block) {
            block += line + '\n';
        }
    }
    return blocks;
}

QStringList take_recorded(const QString &recorder) {
    const QString out = recorder + ".out";
    ProgramDriver::wait_until([&] { return QFileInfo::exists(out); }, 30000);
    const QStringList words = round_trip::recorded_arguments(out);
    QFile::remove(out);
    return words;
}

// The process id of the viewer that shows `pdf`, or 0.
qint64 viewer_showing(const QString &pdf) {
    const QStringList names =
        QDBusConnection::sessionBus().interface()->registeredServiceNames().value();
    for (const QString &name : names) {
        if (name.startsWith("morvalen.pid") && ProgramDriver::filepath(name) == pdf)
            return name.mid(QString("morvalen.pid").size()).toLongLong();
    }
    return 0;
}

}  // namespace

// latexmk -pvc with the latexmkrc of README.md, as a writer runs it: latexmk
// starts the viewer, and every save rebuilds and reloads it on its page.
class TestLatexmk : public QObject {
    Q_OBJECT

    QTemporaryDir bin;

private slots:
    void initTestCase() {
        MORVALEN_REQUIRE_PDFLATEX();
        if (QStandardPaths::findExecutable("latexmk").isEmpty() ||
            QStandardPaths::findExecutable("xdotool").isEmpty())
            QSKIP("needs latexmk and xdotool (scripts/deps)");
        QVERIFY(QDBusConnection::sessionBus().isConnected());
        // latexmk runs "morvalen" from the PATH.
        QVERIFY(QFile::link(qEnvironmentVariable("MORVALEN_BINARY"), bin.filePath("morvalen")));
    }

    void continuous_preview_data() {
        QTest::addColumn<int>("blocks");
        QTest::newRow("update method 2, SIGUSR1") << 1;
        QTest::newRow("update method 4, --reload") << 2;
    }
    // Three edits of the line on page three: each build shows in the window,
    // which stays on that page; a Control-click where the line is marked
    // names the line from the new build's SyncTeX data.
    void continuous_preview() {
        QFETCH(int, blocks);
        const QStringList rc = readme_blocks("### Continuous preview with latexmk", "perl");
        QCOMPARE(rc.size(), 2);
        QTemporaryDir dir;
        LatexFixture latex(dir.path());
        QVERIFY2(latex.build(), qPrintable(latex.log()));
        QFile::remove(latex.pdf());
        const QString recorder = write_recorder(dir.filePath("record"));
        QTemporaryDir home;
        QVERIFY(test_support::write_config(
            home.filePath("config"),
            "[Settings]\nsynctex_editor_command=" + recorder.toUtf8() + " %{input} %{line}\n"));
        QFile latexmkrc(dir.filePath("latexmkrc"));
        QVERIFY(latexmkrc.open(QIODevice::WriteOnly));
        // latexmk looks for changes every two seconds unless told otherwise.
        latexmkrc.write((rc.mid(0, blocks).join("") + "$sleep_time = 0.3;\n").toUtf8());
        latexmkrc.close();

        QProcessEnvironment env = program_environment(home.filePath("config"));
        env.insert("HOME", home.path());
        env.insert("PATH", bin.path() + ":" + env.value("PATH"));
        Launch run_latexmk{{"-pvc", "paper.tex"}, env, dir.path()};
        run_latexmk.binary = QStandardPaths::findExecutable("latexmk");
        ProgramDriver latexmk(run_latexmk);
        QVERIFY(latexmk.started());
        qint64 viewer = 0;
        QVERIFY(ProgramDriver::wait_until([&] { return (viewer = viewer_showing(latex.pdf())); }));
        auto quit_viewer = qScopeGuard([&] { ProgramDriver::quit(viewer); });
        const QString window = ProgramDriver::window_of(viewer);
        QVERIFY(!window.isEmpty());

        // To the line on page three, by a forward search.
        const LatexFixture::Word charlie = latex.word("Charlie");
        ProgramDriver forward(
            Launch{{"--synctex-forward", QString("%1:0:paper.tex").arg(charlie.line), "paper.pdf"},
                   env,
                   dir.path()});
        QVERIFY(forward.wait_finished());
        QCOMPARE(forward.exit_code(), 0);
        QRect mark;
        QVERIFY(ProgramDriver::wait_until(
            [&] { return (mark = tinted_area(ProgramDriver::grab(window))).isValid(); }, 20000));
        const QPoint on_line = mark.center();

        QFile source(latex.main_file());
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QByteArray text = source.readAll();
        source.close();
        const QByteArray line = "Charlie follows on page three.";
        QVERIFY(text.contains(line));
        for (int edit = 1; edit <= 3; ++edit) {
            // Once the mark is gone, what the window shows of this build.
            QImage before;
            QVERIFY(ProgramDriver::wait_until([&] {
                before = ProgramDriver::grab(window);
                return !tinted_area(before).isValid();
            }));
            QByteArray changed = text;
            changed.replace(line, "Charlie follows on page three, version " +
                                      QByteArray::number(edit) + QByteArray(edit * 8, 'x') + ".");
            QVERIFY(source.open(QIODevice::WriteOnly | QIODevice::Truncate));
            source.write(changed);
            source.close();
            QVERIFY2(ProgramDriver::wait_until(
                         [&] { return ProgramDriver::grab(window) != before; }, 60000),
                     qPrintable(QString("edit %1 not shown").arg(edit)));
            // Still page three, with the new build's data.
            QVERIFY(ProgramDriver::xdotool(
                {"mousemove", "--window", window, QString::number(on_line.x()),
                 QString::number(on_line.y()), "keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
            QCOMPARE(take_recorded(recorder),
                     (QStringList{latex.main_file(), QString::number(charlie.line)}));
        }
    }
};

MORVALEN_TEST(TestLatexmk)

#include "test_latexmk.moc"
