/*
 * Truncates by bytes, not characters, so the cut may split a multi-byte character.
 */
#include "document/pdf_password.h"

namespace {

constexpr int max_password_bytes = 127;

}  // namespace

QByteArray pdf_password(const QByteArray &password) {
    return password.left(max_password_bytes);
}
