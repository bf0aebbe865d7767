#pragma once

#include "document/OpenedDocument.h"

#include <QSize>

#include <future>

// The entry point's work, kept in the library so tests run the shipped code.
int run_morvalen(int argc, char **argv);

// Attributes the application object must be created with; the tests and
// benchmarks set them too, so that they run the windows the program shows.
void set_application_attributes();

void print_help(const char *program_name);

// The zero-based start page for "-p NUM": atoi's result minus one for every
// input atoi reads in range, clamped instead of overflowing for the rest.
int start_page_from_argument(const char *text);

// What the start renders with the opening of the document: its start page
// (the open's centre) at the width the first view will ask for, from the
// size the window is given before it exists (`window_size` as -geometry
// gives it, -1 for an edge not given) or, for full screen, the screen's
// size, which `screen_size` delivers once the application object knows it
// (only waited for then). Nothing for a default layout other than the
// single one. The configuration is read here.
FirstRenders start_page_renders(QSize window_size, bool fullscreen,
                                std::shared_future<QSize> screen_size);
