// The vault's stored metadata lists arrive from outside (another machine's synchronized copy).
// Decoding one straight from its text gives exactly what QJsonDocument and the records' fromJson
// give: the same records, member for member, the same problems and the same kept elements, or
// the same refusal.
#include "AuthenticatorData/MetadataLoadError.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/VaultDeletionTombstone.h"
#include "AuthenticatorData/internal/MetadataListText.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename Record>
QByteArray textOf(const QList<Record>& records)
{
    QJsonArray array;
    for (const Record& record : records)
        array.append(record.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

template <typename Record>
void sameAsQt(const QByteArray& bytes)
{
    using List = kestrow::VaultMetadataStore::LoadedList<Record>;
    const QString key = QStringLiteral("fuzz");
    std::optional<List> text;
    try {
        text = kestrow::metadata::decodeList<Record>(bytes, key);
    } catch (const kestrow::MetadataLoadError&) {}
    std::optional<List> qt;
    try {
        qt = kestrow::metadata::decodeListWithQt<Record>(bytes, key);
    } catch (const kestrow::MetadataLoadError&) {}
    if (text.has_value() != qt.has_value())
        std::abort();
    if (!text)
        return;
    if (textOf(text->records) != textOf(qt->records) || text->unreadable != qt->unreadable ||
        text->problems.size() != qt->problems.size())
        std::abort();
    for (qsizetype i = 0; i < text->problems.size(); ++i)
        if (text->problems[i].index != qt->problems[i].index || text->problems[i].reason != qt->problems[i].reason)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    sameAsQt<kestrow::PasswordMetadata>(bytes);
    sameAsQt<kestrow::SSHKeyMetadata>(bytes);
    sameAsQt<kestrow::PasswordDeletionTombstone>(bytes);
    return 0;
}
