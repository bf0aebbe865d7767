#pragma once

#include <QRectF>
#include <QString>
#include <QStringList>
#include <QVector>

// A three-page LaTeX document with SyncTeX data, built by pdflatex in a
// directory of the test's: a main file that inputs a chapter. Each known word
// appears once in the document, and the fixture knows the source file and
// line it stands on and the page it is set on, so that a test can look the
// word up in Poppler's text boxes and in SyncTeX's answers.
//
//     LatexFixture latex(dir);
//     QVERIFY2(latex.build(), qPrintable(latex.log()));
//     for (const LatexFixture::Word &word : latex.words()) ...
class LatexFixture {
public:
    struct Word {
        QString text;
        QString file;   // absolute
        int line = 0;   // from 1
        int page = -1;  // from 0
    };

    // `dir` must exist; it is taken with symbolic links resolved, as TeX
    // records its working directory. Names are relative to it; either may
    // hold spaces and single quotes (TeX takes double quotes away).
    explicit LatexFixture(const QString &dir, const QString &main_name = "paper.tex",
                          const QString &chapter_name = "chapter.tex");

    // Writes both sources and runs pdflatex -interaction=nonstopmode
    // -synctex=1 in the directory. False, with pdflatex's output in log(),
    // when it fails.
    bool build();

    QString dir() const { return directory; }
    QString main_file() const;
    QString chapter_file() const;
    QString pdf() const;
    // The number of lines of the main file.
    int main_lines() const { return main_source().size(); }
    // The line of the main file that holds a whole paragraph, which starts
    // on page two (index 1) and ends on page three.
    int run_on_line() const;
    QVector<Word> words() const;
    // The known word of that text.
    Word word(const QString &text) const;
    // Where Poppler puts the word on its page of the PDF, in points; a null
    // rectangle when the word is not there exactly once.
    QRectF box(const Word &word) const;
    QString log() const { return output; }

    static bool pdflatex_available();

private:
    QStringList main_source() const;
    QStringList chapter_source() const;

    QString directory;
    QString main_name;
    QString chapter_name;
    QString output;
};

// Skips the test on a machine without pdflatex, but only outside CI, where
// scripts/deps installs it and its absence is a fault.
#define MORVALEN_REQUIRE_PDFLATEX()                                              \
    do {                                                                         \
        if (!LatexFixture::pdflatex_available()) {                               \
            if (qEnvironmentVariableIsSet("CI"))                                 \
                QFAIL("pdflatex is missing; scripts/deps installs it");          \
            QSKIP("pdflatex is missing (texlive-latex-base, see scripts/deps)"); \
        }                                                                        \
    } while (false)
