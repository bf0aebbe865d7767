#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What the built program prints for an invocation, run without a display.
QByteArray program_output(const QStringList &arguments);

// The left column of every option line of the help text, as printed, such
// as "-p, --page NUM".
QStringList help_option_columns();

// Every option name the help text names, short and long ("-p", "--page").
QStringList help_option_names();

// The version the program reports with --version.
QString program_version();
