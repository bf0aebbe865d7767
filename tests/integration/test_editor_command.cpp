/*
 * Takes an editor command through its three stages: splitting the text into words, filling
 * placeholders in those words, and starting the program. The first two stages are checked alone
 * against tables of rows. The run tests then send a command through the whole chain, with a real
 * script that records its arguments and with captured standard error. Filling works on words
 * already split, so blanks and quotes in a file name cannot change the number of words.
 */
#include "integration/editor_command.h"

#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A file name built to break a command that went through a shell, or through
// a substitution made before splitting.
const QString hostile_file = "/w/my draft's \"final\" $(touch pwned); `id` %{line}.tex";

}  // namespace

// Qt Test runs each private slot as a test; a slot ending in _data supplies the rows for the slot
// it is named after.
class TestEditorCommand : public QObject {
    Q_OBJECT

private slots:
    // The commands are C++ literals, so a backslash in a command is written twice here.
    void split_command_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QStringList>("words");
        QTest::newRow("plain words")
            << "code -g %{input}:%{line}" << QStringList{"code", "-g", "%{input}:%{line}"};
        QTest::newRow("runs of blanks") << "  a \t b\n c  " << QStringList{"a", "b", "c"};
        QTest::newRow("only blanks") << " \t " << QStringList{};
        QTest::newRow("single quotes keep everything")
            << "a 'b  c $(x) ; \\\" \\\\'" << QStringList{"a", "b  c $(x) ; \\\" \\\\"};
        // Between double quotes a backslash disappears before a double quote, a backslash, a
        // dollar sign and a backquote, but stays before q.
        QTest::newRow("double quotes with escapes")
            << "\"a \\\"b\\\" \\\\ \\$x \\` \\q\"" << QStringList{"a \"b\" \\ $x ` \\q"};
        QTest::newRow("backslash outside quotes")
            << "a\\ b \\'c\\\" \\\\" << QStringList{"a b", "'c\"", "\\"};
        // Quotes do not end a word; only a blank outside them does, so the three pieces here make
        // one word.
        QTest::newRow("quotes join their neighbours")
            << "--file=\"my file\".tex'!'" << QStringList{"--file=my file.tex!"};
        // Blanks alone make no word, but a pair of quotes does, even with nothing between them.
        QTest::newRow("empty quotes are empty words") << "a '' \"\"" << QStringList{"a", "", ""};
        // An escaped line break vanishes, within double quotes too, whereas the bare one in "runs
        // of blanks" separates words.
        QTest::newRow("backslash and line break join lines")
            << "a\\\nb \"c\\\nd\"" << QStringList{"ab", "cd"};
        QTest::newRow("shell syntax is ordinary text")
            << "ed ; rm -rf ~ | tee $(x) >y & *"
            << QStringList{"ed", ";", "rm", "-rf", "~", "|", "tee", "$(x)", ">y", "&", "*"};
        QTest::newRow("neovim remote")
            << "nvim --server /tmp/nvim.sock --remote-send \":e %{input}<CR>:%{line}<CR>\""
            << QStringList{"nvim", "--server", "/tmp/nvim.sock", "--remote-send",
                           ":e %{input}<CR>:%{line}<CR>"};
        QTest::newRow("emacsclient")
            << "emacsclient --no-wait +%{line}:%{column} %{input}"
            << QStringList{"emacsclient", "--no-wait", "+%{line}:%{column}", "%{input}"};
    }
    void split_command() {
        QFETCH(QString, command);
        QFETCH(QStringList, words);
        // The old entry must be gone afterwards: the result replaces the list and is not appended
        // to it.
        QStringList split{"left over"};
        QString error;
        // The leading :: is needed, since this slot has the same name as the function and would
        // hide it.
        QVERIFY2(::split_command(command, &split, &error), qPrintable(error));
        QCOMPARE(split, words);
    }

    void split_command_refuses_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("error");
        QTest::newRow("unclosed single quote") << "ed 'a b"
                                               << "unclosed single quote";
        QTest::newRow("unclosed double quote") << "ed \"a b"
                                               << "unclosed double quote";
        // The command reads ed "a\" and its last quote is escaped text, so the first one stays
        // open.
        QTest::newRow("escaped closing double quote") << "ed \"a\\\""
                                                      << "unclosed double quote";
        // The quote between single quotes opens nothing; the last one does, and it is the one
        // reported.
        QTest::newRow("double quote inside single quotes") << "ed '\"' \""
                                                           << "unclosed double quote";
        QTest::newRow("backslash at the end") << "ed a\\"
                                              << "backslash at the end";
    }
    void split_command_refuses() {
        QFETCH(QString, command);
        QFETCH(QString, error);
        QStringList words;
        QString message;
        QVERIFY(!::split_command(command, &words, &message));
        QCOMPARE(message, error);
    }

    void fill_placeholders_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("filled");
        QTest::newRow("each placeholder")
            << QStringList{"code", "-g", "%{input}:%{line}:%{column}"} << "/w/a.tex"
            << QStringList{"code", "-g", "/w/a.tex:12:3"};
        QTest::newRow("twice in a word")
            << QStringList{"%{line}-%{line}"} << "/w/a.tex" << QStringList{"12-12"};
        QTest::newRow("spaces stay in one word")
            << QStringList{"ed", "%{input}"} << "/w/my paper.tex"
            << QStringList{"ed", "/w/my paper.tex"};
        // The file name itself contains %{line}, which must survive, while the +%{line} of the
        // command becomes +12: inserted text is not scanned again.
        QTest::newRow("placeholders in the file name are not filled")
            << QStringList{"ed", "--file=%{input}", "+%{line}"} << hostile_file
            << QStringList{"ed", "--file=" + hostile_file, "+12"};
        // A doubled percent sign is no escape: in %%{column} the first one stays and the rest is
        // filled, giving %3.
        QTest::newRow("unknown and unfinished placeholders stay")
            << QStringList{"%{page}", "%{line", "%%{column}", "%"} << "/w/a.tex"
            << QStringList{"%{page}", "%{line", "%3", "%"};
        QTest::newRow("no placeholders")
            << QStringList{"ed", "-"} << "/w/a.tex" << QStringList{"ed", "-"};
    }
    void fill_placeholders() {
        QFETCH(QStringList, words);
        QFETCH(QString, file);
        QFETCH(QStringList, filled);
        QCOMPARE(::fill_placeholders(words, {file, 12, 3}), filled);
    }

    // The command really runs, detached and without a shell: a recording
    // script with a space in its own name receives the words, the file name
    // among them unchanged and nothing in it run.
    void run_passes_the_words() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString script = dir.filePath("my editor.sh");
        QFile file(script);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each argument ends in a NUL byte; the record appears whole, by a
        // rename, for the wait below.
        file.write(
            "#!/bin/sh\n"
            "out=\"$(dirname \"$0\")/argv\"\n"
            "printf '%s\\0' \"$@\" > \"$out.part\"\n"
            "mv \"$out.part\" \"$out\"\n");
        // The script must be closed before it starts: this writes out its text, and Linux refuses
        // to execute a file still open for writing.
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFileDevice::ExeOwner));
        const QString source = dir.filePath("my draft's \"final\" $(touch pwned); `touch id`.tex");

        // arg() replaces %1 alone, because %{ is not followed by a digit. The script's path is
        // quoted for the space in its name.
        const QString command =
            QString(
                "'%1' --remote-send \":e %{input}<CR>:%{line}<CR>\" +%{line}:%{column} "
                "%{input} ; touch pwned2")
                .arg(script);
        QVERIFY(run_editor_command(command, {source, 40, 2}));

        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(dir.filePath("argv")), 30000);
        QFile record(dir.filePath("argv"));
        QVERIFY(record.open(QIODevice::ReadOnly));
        // The record of two words a and b is a, NUL, b, NUL, which splits into a, b and an empty
        // piece; that last piece is checked and dropped.
        QList<QByteArray> record_words = record.readAll().split('\0');
        QCOMPARE(record_words.takeLast(), QByteArray());
        QStringList argv;
        for (const QByteArray &word : record_words)
            argv.append(QString::fromUtf8(word));
        // The semicolon and what follows it arrive as plain arguments.
        const QStringList expected{
            "--remote-send", ":e " + source + "<CR>:40<CR>", "+40:2", source, ";", "touch",
            "pwned2"};
        QCOMPARE(argv, expected);
        // The rename has removed argv.part, and entryList sorts by name, so the order is fixed.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(left, QStringList({"argv", "my editor.sh"}));
    }

    // An empty message means silence is expected; any other is a regular expression, hence the
    // escaped braces in the last row.
    void run_failures_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty command") << ""
                                       << "";
        QTest::newRow("only blanks") << "  "
                                     << "";
        QTest::newRow("no such program") << "/nonexistent/editor %{input}"
                                         << "editor command: cannot start /nonexistent/editor\n";
        QTest::newRow("unclosed quote")
            << "ed '%{input}"
            << "editor command: unclosed single quote: ed '%\\{input\\}\n";
    }
    // A command that does not start says so in one line; an empty one is
    // the default and says nothing.
    void run_failures() {
        QFETCH(QString, command);
        QFETCH(QString, message);
        // Starts as true, so the check below passes only if the call really returned false.
        bool started = true;
        const QByteArray err = test_support::capture_stderr([&] {
            started = run_editor_command(command, {"/w/a.tex", 1, 0});
        });
        QVERIFY(!started);
        // The anchors make text before or after the expected line fail the row.
        if (message.isEmpty())
            QCOMPARE(err, QByteArray());
        else
            QVERIFY2(QRegularExpression("^" + message + "$").match(QString(err)).hasMatch(),
                     err.constData());
    }
};

// The moc include below is needed because a Q_OBJECT class is defined in a .cpp file.
MORVALEN_TEST(TestEditorCommand)

#include "test_editor_command.moc"
