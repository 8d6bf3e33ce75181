#include "core/VaultEnvironmentTags.h"

#include "core/Text.h"

#include <algorithm>
#include <map>

namespace kestrow::VaultEnvironmentTags {

namespace {

struct ScalarOrder {
    bool operator()(const QString& a, const QString& b) const noexcept { return text::compareScalars(a, b) < 0; }
};

const QString& allKey()
{
    static const QString key = text::foldCase(u"All");
    return key;
}

// A tag whose key is its ASCII lower case: printable ASCII with no space at either end.
bool isPlainTag(const QString& tag) noexcept
{
    const qsizetype size = tag.size();
    if (size == 0 || tag.front().unicode() <= 0x20 || tag.back().unicode() <= 0x20)
        return false;
    for (const QChar c : tag)
        if (c.unicode() >= 0x7F)
            return false;
    return true;
}

char16_t lowerAscii(char16_t c) noexcept
{
    return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c;
}

// -1, 0 or 1 as the keys of two plain tags order.
int compareKeys(const QString& a, const QString& b) noexcept
{
    const qsizetype size = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t x = lowerAscii(a[i].unicode());
        const char16_t y = lowerAscii(b[i].unicode());
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Whether `tags` are plain tags, none of them "All" in any case, each key after the one before:
// as normalising leaves them. Records are read back already normalised, so most lists are.
bool isNormalPlainList(const QStringList& tags) noexcept
{
    static const QString all = QStringLiteral("all");
    for (qsizetype i = 0; i < tags.size(); ++i) {
        if (!isPlainTag(tags[i]) || compareKeys(tags[i], all) == 0)
            return false;
        if (i > 0 && compareKeys(tags[i - 1], tags[i]) >= 0)
            return false;
    }
    return true;
}

} // namespace

QString allTag()
{
    return QStringLiteral("All");
}

QStringList normalize(const QStringList& tags)
{
    if (isNormalPlainList(tags))
        return tags;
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

bool containsAllTag(const QStringList& tags)
{
    return contains(allTag(), tags);
}

QStringList specificTags(const QStringList& tags)
{
    QStringList specific = normalize(tags);
    specific.removeIf([](const QString& tag) { return text::foldCase(tag) == allKey(); });
    return specific;
}

} // namespace kestrow::VaultEnvironmentTags
