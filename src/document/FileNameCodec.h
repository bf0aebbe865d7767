#pragma once

#include <QByteArray>
#include <QString>
#include <QTextCodec>

// UTF-8 that keeps every byte string: a byte that is not part of a valid
// UTF-8 sequence decodes to the lone surrogate U+DC00 + byte and encodes back
// to that byte. Installed as the locale's codec in a UTF-8 locale, it makes
// QFile::decodeName and QFile::encodeName (and with them QFile, QFileInfo,
// QDir, QProcess arguments and Poppler's file names) lossless, so that a
// file named in another encoding, say Latin-1 "caf\xe9.pdf", can be opened,
// saved and handed to another process by the bytes it was given as.
//
// Valid UTF-8 decodes exactly as Qt's own codec does, except that a leading
// byte order mark is kept. It has a name and number of its own, so that
// lookups of "UTF-8" still find Qt's codec.
class FileNameCodec : public QTextCodec {
public:
    // Makes it the locale's codec when the locale's codec is UTF-8; idempotent.
    // Call before any command-line word or file name is decoded.
    static void install();

    // A name for people: the escaped bytes (and any other lone surrogate)
    // shown as U+FFFD.
    static QString display_name(const QString &name);

    QByteArray name() const override;
    int mibEnum() const override;

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override;
    QByteArray convertFromUnicode(const QChar *in, int length,
                                  ConverterState *state) const override;
};
