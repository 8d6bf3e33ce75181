#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace kestrow {

enum class Base32ErrorCode { invalidCharacter };

// A character outside the RFC 4648 alphabet was left after normalisation.
class Base32Error final : public CodedError<Base32ErrorCode> {
public:
    explicit Base32Error(QString character);
    // The offending user-perceived character, as it stood after normalisation.
    const QString& character() const noexcept { return m_character; }

private:
    QString m_character;
};

// RFC 4648 Base32, the form one-time-code secrets travel in.
namespace Base32 {

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The compact upper-case form: ceil(8n/5) characters, never padded with '='.
QString encode(QByteArrayView bytes);

// Accepts the forms people copy keys in: any letter case, accented letters, groups split by
// white space, line breaks or '-', and '=' anywhere. Trailing bits that make no whole byte are
// dropped. Throws Base32Error at the first character outside the alphabet, with no partial output.
QByteArray decode(QStringView text);

} // namespace Base32
} // namespace kestrow
