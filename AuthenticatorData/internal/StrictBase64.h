#pragma once

// Standard Base64 read strictly, in one pass: only the alphabet, a length that is a multiple of
// four, "=" only as the last one or two characters, and no stray bits in the last symbol before
// it (so the text is the only encoding of its bytes). No white space or line breaks. Written here
// rather than left to Qt's reader, which takes several times as long over the megabytes of a
// sealed vault and needs an encoding back to be held to this form.

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace kestrow::strictbase64 {

// The number of bytes `text` decodes to when its length and padding have the strict form, else -1.
qsizetype decodedSize(QByteArrayView text);
// Decodes `text` into `out`, which has room for decodedSize(text) bytes. False for anything but
// the strict form; `out` may then hold part of the bytes, for the caller to wipe.
bool decodeInto(QByteArrayView text, char* out);
// The bytes, or nullopt (nothing of them left behind) for anything but the strict form.
std::optional<QByteArray> decode(QByteArrayView text);

} // namespace kestrow::strictbase64
