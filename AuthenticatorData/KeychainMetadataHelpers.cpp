/*
 * Merges tombstone dates by id and brings folder path lists into one spelling and order, working
 * on the passed values alone and keeping no state.
 */
#include "AuthenticatorData/KeychainMetadataHelpers.h"

#include "core/Text.h"

#include <QSet>

#include <algorithm>

namespace kestrow {

void mergeTombstoneDates(const QList<std::pair<QUuid, QDateTime>>& pairs, QHash<QUuid, QDateTime>& dates)
{
    for (const auto& [id, date] : pairs) {
        const auto existing = dates.find(id);
        if (existing == dates.end())
            dates.insert(id, date);
        else if (!(*existing > date))
            *existing = date;
    }
}

QStringList normalizeFolderPaths(const QStringList& paths)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString& path : paths) {
        QStringList pieces;
        for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            QString trimmedPiece = text::trimmed(piece);
            if (!trimmedPiece.isEmpty())
                pieces.append(std::move(trimmedPiece));
        }
        if (pieces.isEmpty())
            continue;
        QString joined = pieces.join(QLatin1Char('/'));
        // The key only detects repeats and the joined text is what is returned: "Work / Mail" and
        // "Work//Mail" both become "Work/Mail" and give one entry.
        const QString key = text::canonical(joined);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result.append(std::move(joined));
    }
    // Paths that differ only in letter case pass the duplicate check but compare equal here, so a
    // stable sort keeps them in input order.
    std::stable_sort(result.begin(), result.end(),
                     [](const QString& a, const QString& b) { return text::localizedCaseInsensitiveLess(a, b); });
    return result;
}

} // namespace kestrow
