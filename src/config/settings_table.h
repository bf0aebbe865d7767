#pragma once

#include <QVariant>

#include <vector>

// One setting of the [Settings] group: its name there, its default (whose
// type is the setting's type: text, int, double or bool) and, for a
// number, the range every reader gets it clamped to.
struct SettingEntry {
    const char *name;
    QVariant default_value;
    bool has_range = false;
    double min = 0;
    double max = 0;
};

// Every setting the program reads, in the order --write-default-config
// writes them. The one place a default or a range is written down: the
// configuration store's defaults, its clamping and the default file all
// come from here.
const std::vector<SettingEntry> &settings_table();
