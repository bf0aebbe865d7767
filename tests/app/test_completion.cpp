/*
 * Checks the shell completion by running it for real: each case starts a new bash process in a
 * temporary directory, loads the script there, calls its completion function directly and reads
 * back what it offers. One set of files and directories, built once before the tests, is the
 * working directory of all those shells. The option list is held against the names from the help
 * text, and the rest is a table of command lines with the offers expected for them.
 */
#include "help_text.h"
#include "test_main.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Runs the bash completion the package installs, in a plain bash without
// bash-completion, over a directory of documents and other files.
class TestCompletion : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    static QString script_path() {
        return qEnvironmentVariable("MORVALEN_SOURCE_DIR") + "/data/morvalen.bash-completion";
    }

    // What completing the last of `words` offers, sorted; "(failed)" when
    // bash did not run or the script did not register itself.
    QStringList complete(const QStringList &words) {
        QProcess bash;
        bash.setWorkingDirectory(dir.path());
        // With bash -c, the first argument after the program becomes $0 and the rest become "$@",
        // so the script path arrives as $0 and the words stay intact, spaces included. For the
        // words morvalen and --w, $# is 2 and COMP_CWORD becomes 1, the index of the last word.
        const QString program =
            "source \"$0\" || exit 1\n"
            "[[ $(complete -p morvalen) == 'complete -F _morvalen morvalen' ]] || exit 1\n"
            "COMP_WORDS=(\"$@\")\n"
            "COMP_CWORD=$(($# - 1))\n"
            "_morvalen\n"
            "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        bash.start("bash",
                   QStringList{"--norc", "--noprofile", "-c", program, script_path()} + words);
        if (!bash.waitForFinished(60000) || bash.exitCode() != 0)
            return {"(failed)"};
        // With nothing in COMPREPLY, printf still prints one blank line; skipping empty parts
        // turns that into an empty list.
        QStringList offered =
            QString::fromLocal8Bit(bash.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        // The sort goes by character code, capitals first, so the rows must list B.PDF ahead of
        // a.pdf.
        offered.sort();
        return offered;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QDir root(dir.path());
        QVERIFY(root.mkpath("sub dir"));
        QVERIFY(root.mkpath("papers"));
        // The names cover an upper-case suffix, a space, a file that is not offered as a document
        // and a file reached only through its directory.
        for (const char *name : {"a.pdf", "B.PDF", "my paper.pdf", "notes.txt", "papers/x.pdf"}) {
            QFile file(root.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
    }

    void offers_every_option_of_the_help_text() {
        QStringList options = help_option_names();
        QVERIFY(!options.isEmpty());
        options.sort();
        QCOMPARE(complete({"morvalen", "-"}), options);
    }

    void completes_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("offered");
        QTest::newRow("documents and directories")
            << QStringList{"morvalen", ""}
            << QStringList{"B.PDF", "a.pdf", "my paper.pdf", "papers", "sub dir"};
        QTest::newRow("document after a document and an option")
            << QStringList{"morvalen", "a.pdf", "-f", "m"} << QStringList{"my paper.pdf"};
        QTest::newRow("document in a directory")
            << QStringList{"morvalen", "papers/"} << QStringList{"papers/x.pdf"};
        QTest::newRow("long option prefix")
            << QStringList{"morvalen", "--w"} << QStringList{"--write-default-config"};
        QTest::newRow("quit value")
            << QStringList{"morvalen", "-q", ""} << QStringList{"false", "true"};
        // Bash breaks words at =, so --single-instance=f reaches a completion function as three
        // words; the rows with = pass them in that form.
        QTest::newRow("single instance value after =")
            << QStringList{"morvalen", "--single-instance", "=", "f"} << QStringList{"false"};
        QTest::newRow("empty value after =")
            << QStringList{"morvalen", "--quit", "="} << QStringList{"false", "true"};
        QTest::newRow("page number") << QStringList{"morvalen", "-p", ""} << QStringList{};
        QTest::newRow("url") << QStringList{"morvalen", "-u", ""} << QStringList{};
        QTest::newRow("source position")
            << QStringList{"morvalen", "--synctex-forward", ""} << QStringList{};
        QTest::newRow("document after a source position")
            << QStringList{"morvalen", "--synctex-forward", "3:0:a.tex", "m"}
            << QStringList{"my paper.pdf"};
        QTest::newRow("document after --reload")
            << QStringList{"morvalen", "--reload", "m"} << QStringList{"my paper.pdf"};
        QTest::newRow("--s") << QStringList{"morvalen", "--s"}
                             << QStringList{"--single-instance", "--synctex-forward"};
        QTest::newRow("configuration file: any file")
            << QStringList{"morvalen", "--write-default-config", "n"} << QStringList{"notes.txt"};
    }

    void completes() {
        QFETCH(QStringList, words);
        QFETCH(QStringList, offered);
        QCOMPARE(complete(words), offered);
    }
};

MORVALEN_TEST(TestCompletion)
#include "test_completion.moc"
