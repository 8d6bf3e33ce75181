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

// The entries of a file read as UTF-8 (a leading byte-order mark is skipped). Throws FileError
// (readFailed) when the file is missing or unreadable, and when it is not valid UTF-8.
QList<Entry> parseFile(const QString& path);

} // namespace kestrow::EnvFileParser
