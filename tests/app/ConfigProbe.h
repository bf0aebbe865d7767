#pragma once

#include "config/Config.h"

#include <QString>

#include <memory>

// A store of its own that reads `file` as the user's morvalen.conf would be
// read, beside the process-wide one.
class ConfigProbe {
public:
    static std::unique_ptr<Config> reading(const QString &file) {
        return std::unique_ptr<Config>(new Config(file));
    }
};
