#pragma once

#include "integration/SourcePosition.h"

#include <QString>
#include <QStringList>

// The command Settings/synctex_editor_command names for inverse search, for
// example `code -g %{input}:%{line}`, taken apart and run the way a shell
// would take it apart, but never by a shell: nothing in it or in a file name
// is expanded, substituted or run as a command of its own.

// Splits a command line into words as a POSIX shell does for a simple
// command: blanks separate words; single quotes keep everything up to the
// next one; double quotes keep everything, a backslash escaping only $, `,
// ", \ and a line break; outside quotes a backslash keeps the next character
// (and joins lines). Every other character, $ ; | & < > ( ) ~ * included, is
// an ordinary one. False, with `error` set, for an unclosed quote or a
// backslash at the end.
bool split_command(const QString &command, QStringList *words, QString *error);

// Replaces %{input}, %{line} and %{column} in each word with the source
// file, line and column. One pass from left to right: a file name holding
// "%{line}" is put in as it is.
QStringList fill_placeholders(const QStringList &words, const SourcePosition &source);

// Starts the editor command for `source` detached, without a shell, and
// reports a command that does not split or does not start on standard error.
// An empty command (only blanks) starts nothing. True when a program was
// started.
bool run_editor_command(const QString &command, const SourcePosition &source);
