#pragma once

// The entry point's work, kept in the library so tests run the shipped code.
int run_morvalen(int argc, char **argv);

// Attributes the application object must be created with; the tests and
// benchmarks set them too, so that they run the windows the program shows.
void set_application_attributes();

void print_help(const char *program_name);

// The zero-based start page for "-p NUM": atoi's result minus one for every
// input atoi reads in range, clamped instead of overflowing for the rest.
int start_page_from_argument(const char *text);
