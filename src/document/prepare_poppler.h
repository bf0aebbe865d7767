#pragma once

// Poppler creates process-wide colour profiles, shared by every document,
// the first time it sets up a drawing state, and without a lock. It does so
// to render a page and also to place a destination on its page: the first
// rendering and the outline reader's first destination, at the same time,
// both created them, and one thread freed the profile the other had made.
// Renders an empty page once, so that they exist before a second thread
// uses Poppler. Any thread, any number of times; only the first call works.
void prepare_poppler();
