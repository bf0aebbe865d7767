#include "LatexFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <poppler-qt5.h>

#include <memory>

namespace {

// The known words, each found once in the document. None holds a ligature
// (fi, ff, fl), which Poppler would extract as one character.
const char *const main_words[] = {"Alpha", "Golf", "Hotel", "Bravo", "Kilo", "Charlie"};
const char *const chapter_words[] = {"Delta", "Echo"};

// One source line that TeX sets as a paragraph long enough to run from page
// two onto page three.
QString run_on_paragraph() {
    return "Kilo starts a paragraph that goes" + QString(" on and").repeated(450) + " ends.";
}

bool write_lines(const QString &path, const QStringList &lines) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write((lines.join('\n') + '\n').toUtf8()) > 0;
}

}  // namespace

LatexFixture::LatexFixture(const QString &dir, const QString &main_name,
                           const QString &chapter_name)
    : directory(QDir(dir).canonicalPath()), main_name(main_name), chapter_name(chapter_name) {}

QString LatexFixture::main_file() const {
    return QDir(directory).filePath(main_name);
}

QString LatexFixture::chapter_file() const {
    return QDir(directory).filePath(chapter_name);
}

QString LatexFixture::pdf() const {
    return QDir(directory).filePath(QFileInfo(main_name).completeBaseName() + ".pdf");
}

// Hotel stands inside a paragraph of three source lines that TeX sets as one
// line, so its source line is not the line where the paragraph starts.
QStringList LatexFixture::main_source() const {
    QString chapter = chapter_name;
    if (chapter.endsWith(".tex"))
        chapter.chop(4);
    return {
        "\\synctex=1",
        "\\documentclass{article}",
        "\\pagestyle{empty}",
        "\\begin{document}",
        "Alpha opens page one.",
        "",
        "Golf starts a paragraph",
        "that goes on past Hotel",
        "and ends here.",
        "\\newpage",
        "Bravo opens page two.",
        "",
        QString("\\input{\"%1\"}").arg(chapter),
        "",
        run_on_paragraph(),
        "",
        "Charlie follows on page three.",
        "\\end{document}",
    };
}

int LatexFixture::run_on_line() const {
    return int(main_source().indexOf(run_on_paragraph())) + 1;
}

QStringList LatexFixture::chapter_source() const {
    return {
        "Delta opens the chapter.",
        "",
        "Echo ends it.",
    };
}

QVector<LatexFixture::Word> LatexFixture::words() const {
    // Pages start after the \newpage of the main file and after the run-on
    // paragraph; the chapter is input on page two.
    QVector<Word> words;
    const QStringList main = main_source();
    int page = 0;
    for (int i = 0; i < main.size(); ++i) {
        if (main[i] == "\\newpage" || (i > 0 && main[i - 1] == run_on_paragraph()))
            ++page;
        for (const char *word : main_words) {
            if (main[i].split(' ').contains(word))
                words.push_back({word, main_file(), i + 1, page});
        }
    }
    const QStringList chapter = chapter_source();
    for (int i = 0; i < chapter.size(); ++i) {
        for (const char *word : chapter_words) {
            if (chapter[i].split(' ').contains(word))
                words.push_back({word, chapter_file(), i + 1, 1});
        }
    }
    return words;
}

LatexFixture::Word LatexFixture::word(const QString &text) const {
    for (const Word &known : words()) {
        if (known.text == text)
            return known;
    }
    return {};
}

QRectF LatexFixture::box(const Word &word) const {
    std::unique_ptr<Poppler::Document> document(Poppler::Document::load(pdf()));
    if (!document)
        return QRectF();
    std::unique_ptr<Poppler::Page> page(document->page(word.page));
    if (!page)
        return QRectF();
    QRectF found;
    int count = 0;
    for (Poppler::TextBox *box : page->textList(Poppler::Page::Rotate0)) {
        if (box->text() == word.text) {
            found = box->boundingBox();
            ++count;
        }
        delete box;
    }
    return count == 1 ? found : QRectF();
}

bool LatexFixture::build() {
    if (!write_lines(main_file(), main_source()) ||
        !write_lines(chapter_file(), chapter_source())) {
        output = "cannot write the sources in " + directory;
        return false;
    }
    QProcess pdflatex;
    pdflatex.setWorkingDirectory(directory);
    pdflatex.setProcessChannelMode(QProcess::MergedChannels);
    pdflatex.setStandardInputFile(QProcess::nullDevice());
    pdflatex.start("pdflatex", {"-interaction=nonstopmode", "-synctex=1", main_name});
    // A first run on a fresh machine may build font maps; a hung one must
    // fail the test rather than stall the suite.
    const bool finished = pdflatex.waitForFinished(120000);
    if (!finished)
        pdflatex.kill();
    pdflatex.waitForFinished(5000);
    output = QString::fromLocal8Bit(pdflatex.readAll());
    return finished && pdflatex.exitStatus() == QProcess::NormalExit && pdflatex.exitCode() == 0 &&
           QFileInfo::exists(pdf());
}

bool LatexFixture::pdflatex_available() {
    return !QStandardPaths::findExecutable("pdflatex").isEmpty();
}
