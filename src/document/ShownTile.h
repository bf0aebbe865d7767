#pragma once

#include "document/TileKey.h"

#include <QImage>

// A stored tile handed to a view to draw: a copy of the image handle in the
// colour mode shown, taken under the page lock and drawn without it.
struct ShownTile {
    TileKey key;
    QImage image;
};
