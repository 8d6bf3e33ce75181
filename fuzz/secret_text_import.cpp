// Pasted clipboard text through the secret text import parser: it may refuse only with `empty`
// or `tooLarge`, and otherwise always yields at least one candidate whose redacted form never
// shows more than eight characters of a plain secret.
#include "core/SecretTextImportParser.h"
#include "core/Text.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// The first byte picks how the rest becomes text: UTF-8 (invalid bytes become U+FFFD) or raw
// UTF-16 code units (lone surrogates included), which a clipboard can also hand over.
QString textFrom(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return QString();
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype length = qsizetype(size - 1);
    if (data[0] & 1)
        return QString(reinterpret_cast<const QChar*>(bytes), length / 2);
    return QString::fromUtf8(bytes, length);
}

void check(const kestrow::SecretTextImportCandidate& candidate)
{
    using namespace kestrow;
    const bool looksLikeJson = text::trimmed(candidate.secret).startsWith(u'{');
    if (!looksLikeJson && text::graphemeCount(candidate.redactedSecret) > 12)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // QChar needs 2-byte alignment; copy so the UTF-16 view is always aligned.
    const QByteArray copy(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString text = textFrom(reinterpret_cast<const std::uint8_t*>(copy.constData()), size);
    try {
        const auto result = kestrow::SecretTextImportParser::parse(text);
        if (result.candidates.isEmpty())
            std::abort();
        for (const auto& candidate : result.candidates)
            check(candidate);
    } catch (const kestrow::SecretTextImportError&) {
        // empty or tooLarge: the only refusals.
    }
    return 0;
}
