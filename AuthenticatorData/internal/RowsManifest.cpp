#include "AuthenticatorData/internal/RowsManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cctype>
#include <vector>

namespace kestrow::metadata {

namespace {

constexpr QByteArrayView kGenerationStart = R"({"generation":")";

struct Step {
    QString after;
    QStringList rows;
};

// Every manifest this program writes begins with its generation, so comparing two of them takes no
// parse; anything else is read as JSON.
std::optional<QByteArrayView> leadingGeneration(QByteArrayView manifest)
{
    if (!manifest.startsWith(kGenerationStart))
        return std::nullopt;
    const qsizetype end = manifest.indexOf('"', kGenerationStart.size());
    if (end < 0 || end + 1 >= manifest.size() || (manifest[end + 1] != '}' && manifest[end + 1] != ','))
        return std::nullopt;
    const QByteArrayView generation = manifest.sliced(kGenerationStart.size(), end - kGenerationStart.size());
    if (generation.contains('\\'))
        return std::nullopt;
    return generation;
}

QJsonObject manifestObject(QByteArrayView manifest)
{
    return QJsonDocument::fromJson(manifest.toByteArray()).object();
}

// The steps a manifest lists, oldest first; none when any of them is not as this program writes it.
std::optional<std::vector<Step>> stepsOf(const QJsonObject& manifest)
{
    std::vector<Step> steps;
    const QJsonValue changes = manifest.value(QLatin1String("changes"));
    if (changes.isUndefined())
        return steps;
    if (!changes.isArray())
        return std::nullopt;
    for (const QJsonValue& value : changes.toArray()) {
        const QJsonObject step = value.toObject();
        const QJsonValue after = step.value(QLatin1String("after"));
        const QJsonValue rows = step.value(QLatin1String("rows"));
        if (!after.isString() || after.toString().isEmpty() || !rows.isArray())
            return std::nullopt;
        Step read{after.toString(), {}};
        for (const QJsonValue& row : rows.toArray()) {
            if (!row.isString())
                return std::nullopt;
            read.rows.append(row.toString());
        }
        steps.push_back(std::move(read));
    }
    return steps;
}

} // namespace

QByteArray manifestGeneration(QByteArrayView manifest)
{
    if (const std::optional<QByteArrayView> generation = leadingGeneration(manifest))
        return generation->toByteArray();
    const QJsonValue generation = manifestObject(manifest).value(QLatin1String("generation"));
    return generation.isString() ? generation.toString().toUtf8() : QByteArray();
}

bool sameGeneration(QByteArrayView a, QByteArrayView b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    if (a == b)
        return true;
    const std::optional<QByteArrayView> first = leadingGeneration(a);
    const std::optional<QByteArrayView> second = leadingGeneration(b);
    if (first && second)
        return !first->isEmpty() && *first == *second;
    const QByteArray generation = manifestGeneration(a);
    return !generation.isEmpty() && generation == manifestGeneration(b);
}

QByteArray chainedManifest(QByteArrayView before, QByteArrayView written, const QStringList& rows)
{
    const QByteArray generation = manifestGeneration(written);
    const QByteArray after = manifestGeneration(before);
    const auto plain = [](const QByteArray& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(uchar(c)) || c == '-'; });
    };
    if (generation.isEmpty() || after.isEmpty() || !plain(generation) || rows.size() > kManifestRowsKept)
        return written.toByteArray();
    std::vector<Step> steps = stepsOf(manifestObject(before)).value_or(std::vector<Step>{});
    steps.push_back(Step{QString::fromUtf8(after), rows});
    qsizetype named = 0;
    for (const Step& step : steps)
        named += step.rows.size();
    std::size_t first = 0;
    while (steps.size() - first > std::size_t(kManifestStepsKept) || named > kManifestRowsKept)
        named -= steps[first++].rows.size();

    QJsonArray changes;
    for (std::size_t i = first; i < steps.size(); ++i)
        changes.append(QJsonObject{{QLatin1String("after"), steps[i].after},
                                   {QLatin1String("rows"), QJsonArray::fromStringList(steps[i].rows)}});
    // Written by hand, so the generation comes first and is found without a parse.
    QByteArray manifest = kGenerationStart.toByteArray();
    manifest.append(generation);
    manifest.append(R"(","changes":)");
    manifest.append(QJsonDocument(changes).toJson(QJsonDocument::Compact));
    manifest.append('}');
    return manifest;
}

std::optional<QStringList> rowsChangedSince(QByteArrayView manifest, QByteArrayView generation)
{
    if (generation.isEmpty())
        return std::nullopt;
    const QByteArray current = manifestGeneration(manifest);
    if (current.isEmpty())
        return std::nullopt;
    if (current == generation)
        return QStringList();
    const std::optional<std::vector<Step>> steps = stepsOf(manifestObject(manifest));
    if (!steps)
        return std::nullopt;
    const QString since = QString::fromUtf8(generation);
    std::size_t from = steps->size();
    for (std::size_t i = 0; i < steps->size(); ++i)
        if ((*steps)[i].after == since)
            from = i;
    if (from == steps->size())
        return std::nullopt;
    QStringList rows;
    QSet<QString> seen;
    for (std::size_t i = from; i < steps->size(); ++i)
        for (const QString& row : (*steps)[i].rows)
            if (!seen.contains(row)) {
                seen.insert(row);
                rows.append(row);
            }
    return rows;
}

} // namespace kestrow::metadata
