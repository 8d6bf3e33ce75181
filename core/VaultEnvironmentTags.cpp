#include "core/VaultEnvironmentTags.h"

#include "core/Text.h"

#include <map>

namespace kestrow::VaultEnvironmentTags {

namespace {

struct ScalarOrder {
    bool operator()(const QString& a, const QString& b) const noexcept
    {
        return text::compareScalars(a, b) < 0;
    }
};

const QString& allKey()
{
    static const QString key = text::foldCase(u"All");
    return key;
}

} // namespace

QString allTag() { return QStringLiteral("All"); }

QStringList normalize(const QStringList& tags)
{
    // Keys are in canonical composed form, so equal keys are equal texts and the scalar order
    // of the keys is the order of their canonical compositions.
    std::map<QString, QString, ScalarOrder> byKey;
    for (const QString& tag : tags) {
        const QString trimmed = text::trimmed(tag);
        if (trimmed.isEmpty())
            continue;
        const QString trimmedKey = text::foldCase(trimmed);
        const bool isAll = trimmedKey == allKey();
        const QString kept = isAll ? allTag() : trimmed;
        byKey.try_emplace(isAll ? allKey() : trimmedKey, kept);
    }
    QStringList normalized;
    normalized.reserve(qsizetype(byKey.size()));
    for (const auto& entry : byKey)
        normalized.append(entry.second);
    return normalized;
}

bool contains(QStringView tag, const QStringList& tags)
{
    const QString trimmed = text::trimmed(tag);
    if (trimmed.isEmpty())
        return false;
    const QString key = text::foldCase(trimmed);
    for (const QString& element : tags) {
        if (text::foldCase(element) == key)
            return true;
    }
    return false;
}

bool containsAllTag(const QStringList& tags) { return contains(allTag(), tags); }

QStringList specificTags(const QStringList& tags)
{
    QStringList specific = normalize(tags);
    specific.removeIf([](const QString& tag) { return text::foldCase(tag) == allKey(); });
    return specific;
}

} // namespace kestrow::VaultEnvironmentTags
