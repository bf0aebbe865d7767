/*
 * Gives QSplitter, which calls createHandle() for each inserted widget, handles that fill their
 * background.
 */
#include "app/Splitter.h"

#include "app/SplitterHandle.h"

Splitter::Splitter(QWidget *parent) : QSplitter(parent) {}

QSplitterHandle *Splitter::createHandle() {
    return new SplitterHandle(orientation(), this);
}
