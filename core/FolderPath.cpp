#include "core/FolderPath.h"

#include "core/Text.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace kestrow {

std::optional<QString> normalizeFolderPath(const std::optional<QString>& path)
{
    if (!path || path->isEmpty())
        return std::nullopt;
    const QString& whole = *path;
    QStringList pieces;
    const auto keep = [&](qsizetype from, qsizetype to) {
        // text::trimmed takes exactly the white space and line breaks a piece loses: Zs, Zl, Zp,
        // U+0009 to U+000D and U+0085.
        QString piece = text::trimmed(QStringView(whole).sliced(from, to - from));
        if (!piece.isEmpty())
            pieces.append(std::move(piece));
    };
    qsizetype pieceStart = 0;
    const bool ascii = std::all_of(whole.begin(), whole.end(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) {
        // In ASCII text every "/" is a character of its own, so the walk over characters is a
        // plain split; the lists and menus normalise thousands of such paths at a time.
        for (qsizetype at = whole.indexOf(u'/'); at != -1; at = whole.indexOf(u'/', pieceStart)) {
            keep(pieceStart, at);
            pieceStart = at + 1;
        }
    } else {
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, whole);
        qsizetype clusterStart = 0;
        for (qsizetype next = clusters.toNextBoundary(); next != -1; next = clusters.toNextBoundary()) {
            if (next - clusterStart == 1 && whole[clusterStart] == u'/') {
                keep(pieceStart, clusterStart);
                pieceStart = next;
            }
            clusterStart = next;
        }
    }
    keep(pieceStart, whole.size());
    if (pieces.isEmpty())
        return std::nullopt;
    return pieces.join(u'/');
}

bool folderPathIsWithin(const std::optional<QString>& path, const std::optional<QString>& folder)
{
    const std::optional<QString> normalizedFolder = normalizeFolderPath(folder);
    if (!normalizedFolder)
        return true;
    const std::optional<QString> normalizedPath = normalizeFolderPath(path);
    if (!normalizedPath)
        return false;
    const QString pathForm = normalizedPath->normalized(QString::NormalizationForm_C);
    const QString folderForm = normalizedFolder->normalized(QString::NormalizationForm_C);
    return pathForm == folderForm || pathForm.startsWith(folderForm + u'/');
}

} // namespace kestrow
