#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <utility>

// Helpers the account and vault metadata stores share.
namespace kestrow {

// Inserts each (id, date) pair into `dates`; where the id is already there, the later of the two
// dates stays (on equal dates the pair's).
void mergeTombstoneDates(const QList<std::pair<QUuid, QDateTime>>& pairs, QHash<QUuid, QDateTime>& dates);

// Each path split at "/", every piece trimmed of white space and newlines, empty pieces dropped,
// the rest joined with "/"; a path with no piece left is dropped. Equal paths (canonically
// equivalent texts; letter case counts) appear once, the first spelling kept. Sorted by the
// localized case-insensitive comparison of the user's locale; stable.
QStringList normalizeFolderPaths(const QStringList& paths);

} // namespace kestrow
