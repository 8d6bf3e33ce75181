#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// Reads the text of a workspace `.env` file into its assignments, in line order. Lines that do
// not fit the format are skipped without report; a key that appears twice gives two entries and
// the caller decides what that means. Pure and safe to call from any thread.
namespace kestrow::EnvFileParser {

struct Entry {
    QString key;
    QString value;
    bool operator==(const Entry&) const = default;
};

// Lines are split at every line-break character (a CR LF pair leaves an empty line between
// them), trimmed of tabs and space separators, and read as `[export ]KEY=value`. A value that
// opens with a quote runs to the next quote of the same kind, or to the end of the line, with
// no escapes; an unquoted value loses a comment introduced by white space and "#".
QList<Entry> parse(QStringView text);

// The largest file parseFile reads: far above any real project's `.env`, small enough that a
// mistaken path to a huge file fails at once instead of being read whole.
inline constexpr qint64 kMaxFileSize = 8 * 1024 * 1024;

// The entries of a file read as UTF-8 (a leading byte-order mark is skipped). Throws FileError
// (readFailed) when the file is missing or unreadable, when it is not valid UTF-8 (a sequence cut
// off at its end included), and with osError EFBIG when it is larger than kMaxFileSize.
QList<Entry> parseFile(const QString& path);

} // namespace kestrow::EnvFileParser
