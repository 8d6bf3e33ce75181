#pragma once

// The manifest of a list copy kept a row per record. Every write of the copy gives it a new
// generation, never the same twice: {"generation":"<uuid>"}. A write made over a manifest it could
// read also carries which rows each of the last few writes changed, oldest first, each under the
// generation it was written over:
//
//   {"generation":"<uuid>","changes":[{"after":"<uuid>","rows":["<account>",...]},...]}
//
// A reader that remembers the copy at one of those generations then reads only the rows changed
// since; any other reader reads the copy whole. Versions that knew only the generation compare
// manifests as bytes, and read the copy whole whenever it changed, as they always did.

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>

namespace kestrow::metadata {

// How far back a manifest tells: at most this many writes, naming at most this many rows in all.
inline constexpr qsizetype kManifestStepsKept = 16;
inline constexpr qsizetype kManifestRowsKept = 256;

// The manifest's generation; empty when it names none.
QByteArray manifestGeneration(QByteArrayView manifest);
// Whether two manifests name the same generation, that is the same write of the copy.
bool sameGeneration(QByteArrayView a, QByteArrayView b);
// The manifest a write stores when the copy held `before` (empty: none) and the write, whose own
// manifest is `written`, changed `rows`.
QByteArray chainedManifest(QByteArrayView before, QByteArrayView written, const QStringList& rows);
// The rows changed since the copy stood at `generation`, each once, in the order they were first
// changed; empty when `manifest` is that generation, none when the manifest cannot tell.
std::optional<QStringList> rowsChangedSince(QByteArrayView manifest, QByteArrayView generation);

} // namespace kestrow::metadata
