#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <memory>

namespace kestrow {
class ExportSealer;
} // namespace kestrow

namespace kestrow::transfer {

// What every export sheet holds to before it hands secrets out: a password of at least eight
// characters when the file is sealed, a question before a file goes out unsealed, and the same
// texts for both.
namespace exportRules {

inline constexpr qsizetype kMinimumPasswordLength = 8;

// Whether `password` may seal an export (it is long enough; an empty one never is).
bool passwordLongEnough(const QString& password);
// "Use a password of at least 8 characters."
QString shortPasswordText();
// The question asked before an unsealed export is written or shared.
QString plainExportQuestion();
// "1 item could not be read and would be left out. Export the rest?" and its plural.
QString omissionQuestion(qsizetype count);
// `prefix`-yyyy-MM-dd.kestrow when sealed, .json when not.
QString fileName(const QString& prefix, const QDate& date, bool sealed);

// The sealing and writing a worker thread runs: the bytes sealed under `password` when it is
// given (an empty password means a plain export), the error's text when that fails. `data` and
// `password` are wiped either way.
struct Sealed {
    QByteArray bytes;
    QString error; // empty on success
};
Sealed seal(QByteArray data, QString password);
// The same with a sealer whose key derivation began while the data was built; none means a
// plain export.
Sealed seal(QByteArray data, const std::shared_ptr<ExportSealer>& sealer);

} // namespace exportRules

} // namespace kestrow::transfer
