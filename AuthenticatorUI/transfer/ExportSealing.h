#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>

#include <functional>
#include <memory>

namespace kestrow {
class ExportSealer;
} // namespace kestrow

namespace kestrow::transfer {

// Asks the device owner to approve what `reason` names (a system authentication prompt);
// `done` is called once, with false when they refuse or cancel.
using OwnerCheck = std::function<void(const QString& reason, std::function<void(bool approved)> done)>;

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
// What the device owner is asked to approve once the plain-export question was answered yes.
QString plainExportOwnerReason();
// Told when the device owner did not approve a plain export; nothing was written.
QString plainExportRefusedText();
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
