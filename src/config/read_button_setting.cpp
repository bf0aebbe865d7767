/*
 * Maps a configured number to a mouse button; the key comes with its prefix, and a value toInt
 * cannot convert becomes 0, hence NoButton.
 */
#include "config/read_button_setting.h"

#include "config/Config.h"

Qt::MouseButton read_button_setting(const char *key) {
    switch (Config::get_instance()->get_value(key).toInt()) {
        case 1:
            return Qt::LeftButton;
        case 2:
            return Qt::RightButton;
        case 3:
            return Qt::MiddleButton;
        case 4:
            return Qt::BackButton;
        case 5:
            return Qt::ForwardButton;
        default:
            return Qt::NoButton;
    }
}
