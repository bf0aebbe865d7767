#pragma once

#include <QByteArray>

// The bytes of a password as every document-opening place must hand them to
// Poppler: at most the first 127. That is all the PDF standard reads of an
// AES-256 password (the older revisions read 32, and Poppler cuts those
// itself), and Poppler 22.12 overflows a stack buffer on a longer one. A
// longer entry therefore opens what its first 127 bytes open.
QByteArray pdf_password(const QByteArray &password);
