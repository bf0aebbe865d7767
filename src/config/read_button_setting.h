#pragma once

#include <Qt>

// A mouse-button setting (Settings/<name>) as the toolkit's button: 1 left,
// 2 right, 3 middle, 4 back, 5 forward; any other number is Qt::NoButton,
// which switches that role off, since no event carries it.
Qt::MouseButton read_button_setting(const char *key);
