#include "SyncTex.h"

#include <synctex_parser.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>

#include <algorithm>
#include <climits>

namespace {

// The file a name stands for, with symbolic links resolved where the file
// exists, so that two spellings of one file compare equal.
QString same_file_key(const QString &absolute) {
    const QString canonical = QFileInfo(absolute).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(absolute) : canonical;
}

// The number of lines a text file has, a last line without a line break
// included; INT_MAX when it cannot be read, so that nothing is refused for it.
int line_count(const QString &file) {
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return INT_MAX;
    const QByteArray text = source.readAll();
    return int(text.count('\n')) + (text.isEmpty() || text.endsWith('\n') ? 0 : 1);
}

}  // namespace

SyncTex::SyncTex(const QString &pdf_path) {
    const QByteArray output = QFile::encodeName(QFileInfo(pdf_path).absoluteFilePath());
    scanner = synctex_scanner_new_with_output_file(output.constData(), nullptr, 1);
}

SyncTex::~SyncTex() {
    if (scanner)
        synctex_scanner_free(scanner);
}

QString SyncTex::data_file() const {
    if (!scanner)
        return QString();
    return QFile::decodeName(synctex_scanner_get_synctex(scanner));
}

// TeX records each input as it opened it, often with the directory it ran
// in and a "./" in the middle; a relative name is taken from the SyncTeX
// file's directory, where TeX normally runs.
QByteArray SyncTex::recorded_name(const QString &file) const {
    const QString wanted = same_file_key(file);
    const QDir data_dir = QFileInfo(data_file()).absoluteDir();
    for (synctex_node_p input = synctex_scanner_input(scanner); input;
         input = synctex_node_sibling(input)) {
        const char *name = synctex_scanner_get_name(scanner, synctex_node_tag(input));
        if (name && same_file_key(data_dir.absoluteFilePath(QFile::decodeName(name))) == wanted)
            return QByteArray(name);
    }
    return QByteArray();
}

SyncTex::Target SyncTex::forward(const SourcePosition &position, int page_hint) {
    Target target;
    if (!scanner) {
        target.error = Error::no_data;
        return target;
    }
    const QByteArray name = recorded_name(position.file);
    if (name.isEmpty() || position.line < 1 || position.line > line_count(position.file))
        return target;
    const int hint = page_hint >= 0 ? page_hint + 1 : -1;
    if (synctex_display_query(scanner, name.constData(), position.line, position.column, hint) <= 0)
        return target;
    // Results come nearest to the hint first.
    QVector<QPair<int, QRectF>> results;
    while (synctex_node_p node = synctex_scanner_next_result(scanner)) {
        const float top = synctex_node_box_visible_v(node) - synctex_node_box_visible_height(node);
        const QRectF box(
            synctex_node_box_visible_h(node), top, synctex_node_box_visible_width(node),
            synctex_node_box_visible_height(node) + synctex_node_box_visible_depth(node));
        results.push_back({synctex_node_page(node) - 1, box});
    }
    // When TeX breaks a page while it reads a line, the boxes of the page it
    // ships out carry that line too, with no height, although the line is set
    // on the next page. Those count only when nothing else is there.
    const bool any_area =
        std::any_of(results.begin(), results.end(),
                    [](const QPair<int, QRectF> &r) { return !r.second.isEmpty(); });
    for (const auto &[page, box] : results) {
        if (any_area && box.isEmpty())
            continue;
        if (target.page < 0)
            target.page = page;
        if (page == target.page)
            target.boxes.push_back(box);
    }
    // From the top of the page down: the first is where the line starts.
    std::stable_sort(target.boxes.begin(), target.boxes.end(),
                     [](const QRectF &a, const QRectF &b) {
                         return a.top() < b.top() || (a.top() == b.top() && a.left() < b.left());
                     });
    if (target.page >= 0)
        target.error = Error::none;
    return target;
}

SyncTex::Source SyncTex::inverse(int page, QPointF point) {
    Source source;
    if (!scanner) {
        source.error = Error::no_data;
        return source;
    }
    if (page < 0 || synctex_edit_query(scanner, page + 1, float(point.x()), float(point.y())) <= 0)
        return source;
    synctex_node_p node = synctex_scanner_next_result(scanner);
    const char *name = node ? synctex_node_get_name(node) : nullptr;
    if (!name || synctex_node_line(node) < 1)
        return source;
    const QDir data_dir = QFileInfo(data_file()).absoluteDir();
    source.position.file = QDir::cleanPath(data_dir.absoluteFilePath(QFile::decodeName(name)));
    source.position.line = synctex_node_line(node);
    source.position.column = std::max(0, synctex_node_column(node));
    source.error = Error::none;
    return source;
}

QString no_synctex_data_message(const QString &pdf) {
    return QString("no SyncTeX data for %1").arg(pdf);
}

QString synctex_error_name(SyncTex::Error error) {
    switch (error) {
        case SyncTex::Error::none:
            return QString("");
        case SyncTex::Error::no_data:
            return "no_data";
        case SyncTex::Error::no_position:
            break;
    }
    return "no_position";
}

SyncTex::Error synctex_error_from_name(const QString &name) {
    if (name.isEmpty())
        return SyncTex::Error::none;
    return name == "no_data" ? SyncTex::Error::no_data : SyncTex::Error::no_position;
}
