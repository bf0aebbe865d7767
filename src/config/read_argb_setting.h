#pragma once

#include <QColor>

// Settings/<name> parsed as a hexadecimal 32-bit ARGB value (the defaults
// carry a leading 0x, which the conversion accepts); an invalid colour and
// "failed to parse <name>" on standard error when it does not parse.
QColor read_argb_setting(const char *name);
