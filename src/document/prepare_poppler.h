#pragma once

// Poppler sets up process-wide colour profiles (shared by every document)
// the first time it draws anything, without a lock: two threads drawing for
// the first time at once, say the first page and the outline reader's first
// destination, both set them, and one frees what the other may still use.
// Draws an empty page once, so that they exist before a second thread uses
// Poppler. Costs a fraction of a millisecond; any thread, any number of
// times.
void prepare_poppler();
