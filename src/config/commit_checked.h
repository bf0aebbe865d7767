#pragma once

class QSaveFile;

// Publishes what was written to `file` by renaming it over its target.
// QSaveFile::commit() flushes the last buffered bytes without checking
// that flush: on a full disk it would rename a truncated file over the
// target. This flushes first and fails on any error, leaving the target as
// it was; the reason is then in file.errorString().
bool commit_checked(QSaveFile &file);
