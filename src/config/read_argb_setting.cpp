/*
 * Looks a colour up in the shared Config and parses its text as hex, so 80ff0000 gives red at
 * alpha 128.
 */
#include "config/read_argb_setting.h"

#include "config/Config.h"

#include <iostream>

QColor read_argb_setting(const char *name) {
    QColor color;
    bool ok = false;
    const uint argb =
        Config::get_instance()->get_value(QString("Settings/") + name).toString().toUInt(&ok, 16);
    if (ok) {
        color.setRgba(argb);
    } else {
        std::cerr << "failed to parse " << name << std::endl;
    }
    return color;
}
