#pragma once

#include <QSize>
#include <QString>

#include <optional>

// What the command line asks of the first window. Overrides of settings
// hold for this run only and are never written to the configuration file;
// unset, the configuration's value counts.
struct StartOptions {
    // From -geometry or -qwindowgeometry; a side not given is -1.
    QSize window_size{-1, -1};
    // From 0, as -p gives it minus one.
    int start_page = 0;
    // -p was given: it wins over the place the document was last left at.
    bool start_page_given = false;
    bool fullscreen = false;
    // The document is a URL to download (-u).
    bool url = false;
    std::optional<bool> quit_on_init_fail;
    std::optional<bool> single_instance_per_file;
    // --synctex-forward: the source position to show, as given; null when
    // not given.
    QString synctex_forward;
    // --reload: the window showing the document reloads; none opens here.
    bool reload = false;
    // Off for a downloaded copy, which has a new name every time.
    std::optional<bool> remember_position;
    // The window builds what its first frame shows (the pages), is shown,
    // and builds the rest (search bar, table of contents, keys, the page
    // overlay) right after its first paint: the reader waits for the page,
    // not for the parts that only come into use later.
    bool complete_after_first_paint = false;
};
