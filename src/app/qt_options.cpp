/*
 * Recognises the command-line options Qt takes for itself, so that they can be dropped, checked or
 * read before anything else parses the words. The three functions that take argc and argv walk
 * from index 1 and ask one matcher how many words to step over, which keeps an option's value from
 * being read as an option. Style sheets, given as an option or as a string, go through one shared
 * check, and a rejected one is reported on stderr and left out.
 */
#include "app/qt_options.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr qint64 max_style_sheet_bytes = 4 << 20;

enum class Takes {
    nothing,
    // The next word when there is one; the option goes even without it.
    next_word,
    // Only followed by a word is it an option; "name=value" works as well
    // for those marked `attached`.
    required_word,
};

struct QtOption {
    const char *name;
    Takes takes;
    bool attached;
};

// As Qt 5.15 reads them: a word starting with "-" or "--", compared whole.
const QtOption qt_options[] = {
    {"platform", Takes::next_word, false},
    {"platformpluginpath", Takes::next_word, false},
    {"platformtheme", Takes::next_word, false},
    {"qwindowgeometry", Takes::next_word, false},
    {"geometry", Takes::next_word, false},
    {"qwindowtitle", Takes::next_word, false},
    {"title", Takes::next_word, false},
    {"qwindowicon", Takes::next_word, false},
    {"icon", Takes::next_word, false},
    {"plugin", Takes::next_word, false},
    {"session", Takes::required_word, false},
    {"style", Takes::required_word, true},
    {"stylesheet", Takes::required_word, true},
    {"name", Takes::required_word, false},
    {"display", Takes::required_word, false},
    {"visual", Takes::required_word, false},
    {"qmljsdebugger", Takes::required_word, true},
    {"reverse", Takes::nothing, false},
    {"testability", Takes::nothing, false},
    {"widgetcount", Takes::nothing, false},
    {"qdevel", Takes::nothing, false},
    {"qdebug", Takes::nothing, false},
    {"nograb", Takes::nothing, false},
    {"dograb", Takes::nothing, false},
};

struct Match {
    int words = 0;  // 0: not one of Qt's options
    const QtOption *option = nullptr;
    // Points into argv, so it lives only as long as those strings; null when the option came
    // without a value.
    const char *value = nullptr;
};

// Needs i < argc. Zero words means the caller must treat argv[i] as an ordinary word, which
// includes a required_word option that comes last.
Match match_qt_option(int i, int argc, char **argv) {
    const char *word = argv[i];
    if (!word || word[0] != '-') {
        return {};
    }
    const char *name = word + (word[1] == '-' ? 2 : 1);
    const bool has_next = i + 1 < argc;
    for (const QtOption &option : qt_options) {
        const size_t length = std::strlen(option.name);
        if (std::strncmp(name, option.name, length) != 0) {
            continue;
        }
        // "-style=fusion" is one word with the value "fusion"; "-style fusion" falls through to
        // the switch and takes two.
        if (name[length] == '=' && option.attached) {
            return {1, &option, name + length + 1};
        }
        // The comparison above only proved a prefix: "-platformtheme" also begins with "platform",
        // and must go on to its own entry.
        if (name[length] != '\0') {
            continue;
        }
        switch (option.takes) {
            case Takes::nothing:
                return {1, &option, nullptr};
            case Takes::next_word:
                return has_next ? Match{2, &option, argv[i + 1]} : Match{1, &option, nullptr};
            case Takes::required_word:
                return has_next ? Match{2, &option, argv[i + 1]} : Match{};
        }
    }
    return {};
}

// Qt's own reading: up to four tokens, a number led by "x" (or nothing) for
// the width and then the height, by "+" or "-" for an offset; anything else
// ends the value.
QSize geometry_size(const char *value) {
    QSize size(-1, -1);
    const char *p = value;
    for (int token = 0; token < 4; ++token) {
        const char op = *p;
        if (op == '+' || op == '-' || op == 'x') {
            // "800x600+10-5" gives 800, then 600, and reads both offsets without storing them. The
            // cast keeps a negative char out of isdigit, where it would be undefined.
            ++p;
        } else if (!std::isdigit(static_cast<unsigned char>(op))) {
            break;
        }
        const char *digits = p;
        long long number = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            // Capping at one above INT_MAX stops a long run of digits from overflowing and still
            // marks the number as too large for the check below.
            number = std::min<long long>(number * 10 + (*p - '0'), INT_MAX + 1LL);
            ++p;
        }
        // An operator without digits ends the value but keeps what was read: "800x" yields width
        // 800 and height -1.
        if (p == digits || number > INT_MAX) {
            break;
        }
        if (op != '+' && op != '-') {
            if (size.width() < 0) {
                size.setWidth(int(number));
            } else {
                size.setHeight(int(number));
            }
        }
    }
    return size;
}

}  // namespace

// The result holds the caller's own pointers, not copies, and ends in a null like argv, so its
// word count is size() - 1.
std::vector<char *> without_qt_options(int argc, char **argv) {
    std::vector<char *> words;
    if (argc > 0) {
        words.push_back(argv[0]);
    }
    for (int i = 1; i < argc;) {
        const Match match = match_qt_option(i, argc, argv);
        if (match.words > 0) {
            i += match.words;
        } else {
            words.push_back(argv[i++]);
        }
    }
    words.push_back(nullptr);
    return words;
}

std::vector<char *> with_usable_style_sheets(int argc, char **argv) {
    std::vector<char *> words;
    if (argc > 0) {
        words.push_back(argv[0]);
    }
    for (int i = 1; i < argc;) {
        const Match match = match_qt_option(i, argc, argv);
        if (match.words > 0 && std::strcmp(match.option->name, "stylesheet") == 0) {
            // A matched stylesheet option has a value in both of its forms, so this is not null.
            const QString path = QFile::decodeName(match.value);
            const QString problem = style_sheet_problem(path);
            if (!problem.isEmpty()) {
                std::fprintf(stderr, "ignoring style sheet %s: %s\n", match.value,
                             problem.toLocal8Bit().constData());
                i += match.words;
                continue;
            }
        }
        // Other options are copied together with their value: in "-title -stylesheet" the second
        // word is a title and must not be matched on the next round.
        const int end = i + (match.words > 0 ? match.words : 1);
        while (i < end) {
            words.push_back(argv[i++]);
        }
    }
    words.push_back(nullptr);
    return words;
}

// An empty result means usable. The file is only examined with stat, never opened, so a pipe
// cannot block here; a symbolic link is judged by its target.
QString style_sheet_problem(const QString &path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        return "not a regular file";
    }
    if (st.st_size > max_style_sheet_bytes) {
        return QString("larger than %1 MB").arg(max_style_sheet_bytes >> 20);
    }
    return QString();
}

QString usable_style_sheet(const QString &style_sheet) {
    // Qt reads a sheet given as "file:///" followed by a path from that file.
    const QString prefix = "file:///";
    if (!style_sheet.startsWith(prefix)) {
        return style_sheet;
    }
    const QString path = style_sheet.mid(prefix.size());
    const QString problem = style_sheet_problem(path);
    if (problem.isEmpty()) {
        return style_sheet;
    }
    std::fprintf(stderr, "ignoring style sheet %s: %s\n", QFile::encodeName(path).constData(),
                 problem.toLocal8Bit().constData());
    return QString();
}

// A dimension that was not given stays -1. The last geometry option with a value wins, even when
// that value holds no size; one without a value changes nothing.
QSize requested_window_size(int argc, char **argv) {
    QSize size(-1, -1);
    for (int i = 1; i < argc;) {
        const Match match = match_qt_option(i, argc, argv);
        if (match.words == 0) {
            ++i;
            continue;
        }
        i += match.words;
        if (match.value && (std::strcmp(match.option->name, "geometry") == 0 ||
                            std::strcmp(match.option->name, "qwindowgeometry") == 0)) {
            size = geometry_size(match.value);
        }
    }
    return size;
}
