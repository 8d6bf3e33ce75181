#include "AuthenticatorData/internal/RowsManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <deque>
#include <vector>

namespace kestrow::metadata {

namespace {

constexpr QByteArrayView kGenerationStart = R"({"generation":")";
constexpr QByteArrayView kChangesStart = R"(,"changes":[)";
constexpr QByteArrayView kStepStart = R"({"after":")";
constexpr QByteArrayView kRowsStart = R"(","rows":[)";

// One write a manifest tells of: the generation it was written over, the rows it changed (their
// quoted names, as the list between the brackets holds them) and how many, and its whole text as
// the manifest holds it. Views into the manifest read, or into texts the manifest keeps.
struct Step {
    QByteArrayView after;
    QByteArrayView rowsText;
    qsizetype rows = 0;
    QByteArrayView text;
};

// A text set down between quotes as it stands: nothing in it a JSON string would escape.
bool isPlain(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return uchar(c) >= 0x20 && c != '"' && c != '\\'; });
}

QByteArray stepText(QByteArrayView after, const QList<QByteArray>& rows)
{
    QByteArray text = kStepStart.toByteArray();
    text.append(after).append(kRowsStart);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            text.append(',');
        text.append('"').append(rows[i]).append('"');
    }
    text.append("]}");
    return text;
}

// The view of a step in its own text, as stepText writes it.
Step stepIn(QByteArrayView text, qsizetype afterSize, qsizetype rows)
{
    const qsizetype rowsAt = kStepStart.size() + afterSize + kRowsStart.size();
    return Step{text.sliced(kStepStart.size(), afterSize), text.sliced(rowsAt, text.size() - rowsAt - 2), rows, text};
}

// Reads the manifests this program writes, which every manifest of ours is, without a JSON
// parse: a write composes one over the manifest before it, and that must cost next to nothing.
class Scanner {
public:
    explicit Scanner(QByteArrayView text) : m_text(text) {}

    bool take(QByteArrayView expected)
    {
        if (!m_text.sliced(m_at).startsWith(expected))
            return false;
        m_at += expected.size();
        return true;
    }
    // A plain text up to its closing quote, which is taken too.
    std::optional<QByteArrayView> quoted()
    {
        const qsizetype end = m_text.indexOf('"', m_at);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView text = m_text.sliced(m_at, end - m_at);
        if (!isPlain(text))
            return std::nullopt;
        m_at = end + 1;
        return text;
    }
    qsizetype at() const { return m_at; }
    bool atEnd() const { return m_at == m_text.size(); }
    QByteArrayView since(qsizetype from) const { return m_text.sliced(from, m_at - from); }

private:
    QByteArrayView m_text;
    qsizetype m_at = 0;
};

struct Manifest {
    QByteArray generation;
    std::vector<Step> steps;
    std::deque<QByteArray> texts; // the texts steps view when they are not in the manifest read
};

std::optional<Manifest> scanned(QByteArrayView text)
{
    Scanner scan(text);
    if (!scan.take(kGenerationStart))
        return std::nullopt;
    const std::optional<QByteArrayView> generation = scan.quoted();
    if (!generation || generation->isEmpty())
        return std::nullopt;
    Manifest manifest{generation->toByteArray(), {}, {}};
    if (scan.take("}"))
        return scan.atEnd() ? std::optional(std::move(manifest)) : std::nullopt;
    if (!scan.take(kChangesStart))
        return std::nullopt;
    if (!scan.take("]")) {
        do {
            const qsizetype begin = scan.at();
            if (!scan.take(kStepStart))
                return std::nullopt;
            const std::optional<QByteArrayView> after = scan.quoted();
            if (!after || after->isEmpty() || !scan.take(QByteArrayView(kRowsStart).sliced(1)))
                return std::nullopt;
            Step step{*after, {}, 0, {}};
            const qsizetype rowsAt = scan.at();
            if (!scan.take("]")) {
                do {
                    if (!scan.take("\"") || !scan.quoted())
                        return std::nullopt;
                    ++step.rows;
                } while (scan.take(","));
                step.rowsText = text.sliced(rowsAt, scan.at() - rowsAt);
                if (!scan.take("]"))
                    return std::nullopt;
            }
            if (!scan.take("}"))
                return std::nullopt;
            step.text = scan.since(begin);
            manifest.steps.push_back(step);
        } while (scan.take(","));
        if (!scan.take("]"))
            return std::nullopt;
    }
    if (!scan.take("}") || !scan.atEnd())
        return std::nullopt;
    return manifest;
}

// Any other JSON text of a manifest: its generation, and the steps it tells when every one of
// them is as this program writes it.
std::optional<Manifest> parsed(QByteArrayView text)
{
    const QJsonObject object = QJsonDocument::fromJson(text.toByteArray()).object();
    const QJsonValue generation = object.value(QLatin1String("generation"));
    if (!generation.isString() || generation.toString().isEmpty())
        return std::nullopt;
    Manifest manifest{generation.toString().toUtf8(), {}, {}};
    const QJsonValue changes = object.value(QLatin1String("changes"));
    if (changes.isUndefined())
        return manifest;
    bool readable = changes.isArray();
    for (const QJsonValue& value : changes.toArray()) {
        const QByteArray after = value.toObject().value(QLatin1String("after")).toString().toUtf8();
        const QJsonValue rows = value.toObject().value(QLatin1String("rows"));
        readable = readable && !after.isEmpty() && isPlain(after) && rows.isArray();
        QList<QByteArray> names;
        for (const QJsonValue& row : rows.toArray()) {
            readable = readable && row.isString() && isPlain(row.toString().toUtf8());
            names.append(row.toString().toUtf8());
        }
        if (!readable)
            break;
        manifest.texts.push_back(stepText(after, names));
        manifest.steps.push_back(stepIn(manifest.texts.back(), after.size(), names.size()));
    }
    // Steps told otherwise than this program tells them tell nothing.
    if (!readable)
        manifest.steps.clear();
    return manifest;
}

std::optional<Manifest> readManifest(QByteArrayView text)
{
    if (std::optional<Manifest> manifest = scanned(text))
        return manifest;
    return parsed(text);
}

// The generation of a manifest that begins with it, as every manifest of ours does; comparing two
// of them then takes no parse.
std::optional<QByteArrayView> leadingGeneration(QByteArrayView manifest)
{
    Scanner scan(manifest);
    if (!scan.take(kGenerationStart))
        return std::nullopt;
    const std::optional<QByteArrayView> generation = scan.quoted();
    if (!generation || generation->isEmpty() || !(scan.take("}") || scan.take(",")))
        return std::nullopt;
    return generation;
}

} // namespace

QByteArray manifestGeneration(QByteArrayView manifest)
{
    if (const std::optional<QByteArrayView> generation = leadingGeneration(manifest))
        return generation->toByteArray();
    const std::optional<Manifest> read = parsed(manifest);
    return read ? read->generation : QByteArray();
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
        return *first == *second;
    const QByteArray generation = manifestGeneration(a);
    return !generation.isEmpty() && generation == manifestGeneration(b);
}

QByteArray chainedManifest(QByteArrayView before, QByteArrayView written, const QStringList& rows)
{
    const std::optional<QByteArrayView> generation = leadingGeneration(written);
    std::optional<Manifest> previous = before.isEmpty() ? std::nullopt : readManifest(before);
    // A generation set down by another writer is named again only as it stands between quotes.
    if (!generation || !previous || !isPlain(previous->generation) || rows.size() > kManifestRowsKept)
        return written.toByteArray();
    QList<QByteArray> changed;
    changed.reserve(rows.size());
    for (const QString& row : rows) {
        changed.append(row.toUtf8());
        if (!isPlain(changed.back()))
            return written.toByteArray();
    }
    std::vector<Step>& steps = previous->steps;
    previous->texts.push_back(stepText(previous->generation, changed));
    steps.push_back(stepIn(previous->texts.back(), previous->generation.size(), changed.size()));
    qsizetype named = 0;
    for (const Step& step : steps)
        named += step.rows;
    std::size_t first = 0;
    while (steps.size() - first > std::size_t(kManifestStepsKept) || named > kManifestRowsKept)
        named -= steps[first++].rows;

    QByteArray manifest = kGenerationStart.toByteArray();
    manifest.append(*generation).append('"').append(kChangesStart);
    for (std::size_t i = first; i < steps.size(); ++i) {
        if (i > first)
            manifest.append(',');
        manifest.append(steps[i].text);
    }
    manifest.append("]}");
    return manifest;
}

std::optional<QStringList> rowsChangedSince(QByteArrayView manifest, QByteArrayView generation)
{
    if (generation.isEmpty())
        return std::nullopt;
    const std::optional<Manifest> read = readManifest(manifest);
    if (!read)
        return std::nullopt;
    if (read->generation == generation)
        return QStringList();
    std::size_t from = read->steps.size();
    for (std::size_t i = 0; i < read->steps.size(); ++i)
        if (read->steps[i].after == generation)
            from = i;
    if (from == read->steps.size())
        return std::nullopt;
    QStringList rows;
    QSet<QByteArrayView> seen;
    for (std::size_t i = from; i < read->steps.size(); ++i) {
        // "<row>","<row>",...: plain texts, so each quote opens or closes one.
        const QByteArrayView list = read->steps[i].rowsText;
        for (qsizetype at = 0; at < list.size();) {
            const qsizetype end = list.indexOf('"', at + 1);
            const QByteArrayView row = list.sliced(at + 1, end - at - 1);
            if (!seen.contains(row)) {
                seen.insert(row);
                rows.append(QString::fromUtf8(row));
            }
            at = end + 2;
        }
    }
    return rows;
}

} // namespace kestrow::metadata
