/*
 * Turns a configured command line into a running program without a shell. run_editor_command()
 * splits the text into words, fills in the placeholders and starts the first word with the rest as
 * arguments. Splitting has to come first: a file name with blanks or quotes is then put into a
 * finished word and stays part of one argument.
 */
#include "editor_command.h"

#include <QProcess>

#include <iostream>

namespace {

bool is_blank(QChar c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The characters a backslash escapes inside double quotes.
bool escapable_in_double_quotes(QChar c) {
    return c == '$' || c == '`' || c == '"' || c == '\\' || c == '\n';
}

}  // namespace

bool split_command(const QString &command, QStringList *words, QString *error) {
    // After a failure the list still holds the words completed before the error, so it is
    // meaningful only when the result is true.
    words->clear();
    QString word;
    // A word begins with its first character or quote, so '' is an empty word.
    bool in_word = false;
    const int n = command.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = command[i];
        if (c == '\'') {
            const int close = command.indexOf('\'', i + 1);
            if (close < 0) {
                *error = "unclosed single quote";
                return false;
            }
            // Added to the current word without ending it, so quoted and plain pieces join: a'b
            // c'd gives the single word "ab cd".
            word += command.mid(i + 1, close - i - 1);
            in_word = true;
            i = close;
        } else if (c == '"') {
            int j = i + 1;
            for (; j < n && command[j] != '"'; ++j) {
                // Inside double quotes a\$b\c becomes a$b\c: the backslash before $ is dropped,
                // the one before c stays. Stepping over an escaped quote also keeps it from ending
                // the loop.
                if (command[j] == '\\' && j + 1 < n && escapable_in_double_quotes(command[j + 1])) {
                    ++j;
                    if (command[j] == '\n')
                        continue;
                }
                word += command[j];
            }
            if (j == n) {
                *error = "unclosed double quote";
                return false;
            }
            in_word = true;
            i = j;
        } else if (c == '\\') {
            if (i + 1 == n) {
                *error = "backslash at the end";
                return false;
            }
            ++i;
            // A backslash before a line break adds nothing and leaves in_word alone, so it neither
            // starts nor ends a word.
            if (command[i] != '\n') {
                word += command[i];
                in_word = true;
            }
        } else if (is_blank(c)) {
            // In a run of blanks the first one ends the word and the others append nothing.
            if (in_word)
                words->append(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words->append(word);
    return true;
}

QStringList fill_placeholders(const QStringList &words, const SourcePosition &source) {
    const struct {
        QString name;
        QString value;
    } placeholders[] = {
        {"%{input}", source.file},
        {"%{line}", QString::number(source.line)},
        {"%{column}", QString::number(source.column)},
    };
    QStringList filled;
    for (const QString &word : words) {
        QString out;
        int i = 0;
        while (i < word.size()) {
            bool replaced = false;
            for (const auto &placeholder : placeholders) {
                if (word.midRef(i, placeholder.name.size()) == placeholder.name) {
                    out += placeholder.value;
                    i += placeholder.name.size();
                    replaced = true;
                    break;
                }
            }
            if (!replaced)
                out += word[i++];
        }
        filled.append(out);
    }
    return filled;
}

bool run_editor_command(const QString &command, const SourcePosition &source) {
    QStringList words;
    QString error;
    if (!split_command(command, &words, &error)) {
        std::cerr << "editor command: " << error.toStdString() << ": " << command.toStdString()
                  << std::endl;
        return false;
    }
    // takeFirst() below needs at least one word.
    if (words.isEmpty())
        return false;
    words = fill_placeholders(words, source);
    // The editor is started detached, so it keeps running when this local object is destroyed on
    // return.
    QProcess process;
    process.setProgram(words.takeFirst());
    process.setArguments(words);
    // The viewer may have been started from a terminal that its shell still
    // reads; the editor must not take input from it.
    process.setStandardInputFile(QProcess::nullDevice());
    // Qt gives no reason when a detached start fails.
    if (!process.startDetached()) {
        std::cerr << "editor command: cannot start " << process.program().toStdString()
                  << std::endl;
        return false;
    }
    return true;
}
