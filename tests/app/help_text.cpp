/*
 * Runs the program and picks its help and version output apart with regular expressions. A run
 * that does not finish gives empty output, which the other functions turn into an empty list or an
 * empty version.
 */
#include "help_text.h"

#include "ProgramDriver.h"

#include <QRegularExpression>

QByteArray program_output(const QStringList &arguments) {
    QProcessEnvironment env = test_support::program_environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    test_support::ProgramDriver program(arguments, env);
    return program.wait_finished() ? program.out() : QByteArray();
}

QStringList help_option_columns() {
    QStringList columns;
    const QString help = QString::fromLocal8Bit(program_output({"--help"}));
    // The description starts after the first run of two blanks.
    static const QRegularExpression option_line("^  (-\\S.*?)(?:  |$)");
    for (const QString &line : help.split('\n')) {
        QRegularExpressionMatch match = option_line.match(line);
        if (match.hasMatch())
            columns << match.captured(1).trimmed();
    }
    return columns;
}

QStringList help_option_names() {
    QStringList names;
    // A dash counts only at the start or after a blank or comma, so "-s, --single-instance
    // true|false" gives -s and --single-instance, but not -instance.
    static const QRegularExpression option_name("(?:^|[ ,])(--?[a-z][a-z-]*)");
    for (const QString &column : help_option_columns()) {
        auto it = option_name.globalMatch(column);
        while (it.hasNext())
            names << it.next().captured(1);
    }
    return names;
}

QString program_version() {
    const QString line = QString::fromLocal8Bit(program_output({"--version"})).trimmed();
    const QString prefix = "morvalen version ";
    return line.startsWith(prefix) ? line.mid(prefix.size()) : QString();
}
