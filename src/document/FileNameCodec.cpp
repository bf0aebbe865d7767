#include "document/FileNameCodec.h"

namespace {

constexpr ushort escape_base = 0xDC00;
constexpr uint utf8_mib = 106;

bool is_escape(ushort unit) {
    return unit >= escape_base + 0x80 && unit <= escape_base + 0xFF;
}

bool is_continuation(uchar byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the sequence a lead byte starts, 0 for a byte that starts none.
int sequence_length(uchar lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 0;
}

// Whether `second` may follow `lead`: the ranges that rule out overlong
// forms, encoded surrogates and code points above U+10FFFF.
bool second_fits(uchar lead, uchar second) {
    switch (lead) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation(second);
    }
}

// How many bytes from `at` form a valid prefix of the sequence its lead byte
// starts (at least 1 for a lead byte, 0 for a stray byte).
int valid_prefix(const uchar *bytes, int at, int end, int length) {
    int n = 1;
    while (n < length && at + n < end) {
        const uchar byte = bytes[at + n];
        if (n == 1 ? !second_fits(bytes[at], byte) : !is_continuation(byte)) {
            break;
        }
        ++n;
    }
    return n;
}

void append_code_point(QString &out, uint code_point) {
    if (code_point > 0xFFFF) {
        out += QChar(QChar::highSurrogate(code_point));
        out += QChar(QChar::lowSurrogate(code_point));
    } else {
        out += QChar(ushort(code_point));
    }
}

void append_utf8(QByteArray &out, uint code_point) {
    if (code_point < 0x80) {
        out += char(code_point);
    } else if (code_point < 0x800) {
        out += char(0xC0 | (code_point >> 6));
        out += char(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += char(0xE0 | (code_point >> 12));
        out += char(0x80 | ((code_point >> 6) & 0x3F));
        out += char(0x80 | (code_point & 0x3F));
    } else {
        out += char(0xF0 | (code_point >> 18));
        out += char(0x80 | ((code_point >> 12) & 0x3F));
        out += char(0x80 | ((code_point >> 6) & 0x3F));
        out += char(0x80 | (code_point & 0x3F));
    }
}

}  // namespace

void FileNameCodec::install() {
    QTextCodec *current = QTextCodec::codecForLocale();
    if (current && current->mibEnum() == int(utf8_mib)) {
        // Qt owns every codec once it is constructed and deletes it at exit.
        QTextCodec::setCodecForLocale(new FileNameCodec);
    }
}

QString FileNameCodec::display_name(const QString &name) {
    QString shown = name;
    for (int i = 0; i < shown.size(); ++i) {
        const QChar c = shown.at(i);
        if (c.isHighSurrogate() && i + 1 < shown.size() && shown.at(i + 1).isLowSurrogate()) {
            ++i;
        } else if (c.isSurrogate()) {
            shown[i] = QChar::ReplacementCharacter;
        }
    }
    return shown;
}

QByteArray FileNameCodec::name() const {
    return "UTF-8 (lossless file names)";
}

int FileNameCodec::mibEnum() const {
    // Not a registered number: a lookup by number must not find this codec.
    return -106;
}

QString FileNameCodec::convertToUnicode(const char *in, int length, ConverterState *state) const {
    // The bytes of a sequence that the previous chunk ended in the middle of.
    QByteArray input;
    if (state && state->remainingChars > 0) {
        for (int i = 0; i < state->remainingChars; ++i) {
            input += char((state->state_data[0] >> (8 * i)) & 0xFF);
        }
        state->remainingChars = 0;
        state->state_data[0] = 0;
    }
    input.append(in, length);

    const auto *bytes = reinterpret_cast<const uchar *>(input.constData());
    const int end = input.size();
    QString out;
    out.reserve(end);
    int at = 0;
    while (at < end) {
        const uchar lead = bytes[at];
        const int length_needed = sequence_length(lead);
        if (length_needed == 1) {
            out += QChar(ushort(lead));
            ++at;
            continue;
        }
        const int prefix = length_needed == 0 ? 0 : valid_prefix(bytes, at, end, length_needed);
        if (length_needed > 0 && prefix == length_needed) {
            uint code_point = lead & (0xFF >> (length_needed + 1));
            for (int i = 1; i < length_needed; ++i) {
                code_point = (code_point << 6) | (bytes[at + i] & 0x3F);
            }
            append_code_point(out, code_point);
            at += length_needed;
            continue;
        }
        if (state && prefix > 0 && at + prefix == end) {
            // Cut off by the chunk's end, not invalid: keep it for the next.
            for (int i = 0; i < prefix; ++i) {
                state->state_data[0] |= uint(bytes[at + i]) << (8 * i);
            }
            state->remainingChars = prefix;
            break;
        }
        out += QChar(ushort(escape_base + lead));
        ++at;
    }
    return out;
}

QByteArray FileNameCodec::convertFromUnicode(const QChar *in, int length,
                                             ConverterState *state) const {
    const char replacement = state && (state->flags & ConvertInvalidToNull) ? '\0' : '?';
    QByteArray out;
    out.reserve(length * 3);
    int at = 0;
    // A high surrogate that ended the previous chunk.
    ushort pending = 0;
    if (state && state->remainingChars > 0) {
        pending = ushort(state->state_data[0]);
        state->remainingChars = 0;
        state->state_data[0] = 0;
    }
    auto invalid = [&] {
        out += replacement;
        if (state) {
            ++state->invalidChars;
        }
    };
    while (pending || at < length) {
        const ushort unit = pending ? pending : in[at++].unicode();
        pending = 0;
        if (QChar::isHighSurrogate(unit)) {
            if (at < length && in[at].isLowSurrogate()) {
                append_utf8(out, QChar::surrogateToUcs4(unit, in[at++].unicode()));
            } else if (at == length && state) {
                state->state_data[0] = unit;
                state->remainingChars = 1;
            } else {
                invalid();
            }
        } else if (is_escape(unit)) {
            out += char(unit - escape_base);
        } else if (QChar::isLowSurrogate(unit)) {
            invalid();
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}
