/*
 * Finds which records of a list a free-text query means, trying the tiers in turn and ending at
 * the first that decides. matchPrepared drives it: it brings the query into the same canonical and
 * lower-cased forms that PreparedKeys computes for the records, asks the identifier and equality
 * lookups first, and scans the records only for prefixes and substrings. PreparedKeys fills its
 * slots and indexes on first use, so its lookups change the object although they look like reads.
 * takeOverFrom lets the keys of a newer list reuse the results of an older one.
 */
#include "BridgeHost/requests/BridgeQueryMatcher.h"

#include "core/Text.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace kestrow::BridgeQueryMatcher {

namespace {

// A match that ends or starts inside a user-perceived character (between a letter and its
// combining accent, or inside a surrogate pair) is no match: "e" is not part of "é".
bool atCharacterBoundary(const QString& text, qsizetype position)
{
    // Both ends of a text are boundaries, so the finder is needed only for positions strictly
    // inside it.
    if (position <= 0 || position >= text.size())
        return true;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(position);
    return finder.isAtBoundary();
}

bool hasPrefix(const QString& text, const QString& prefix)
{
    // An empty prefix passes for any text, because position 0 counts as a boundary.
    return text.startsWith(prefix) && atCharacterBoundary(text, prefix.size());
}

bool containsWhole(const QString& text, const QString& needle)
{
    // The search resumes one unit after a rejected hit, not after its end, so overlapping
    // occurrences are tried too. For the needle "e" in the sequence e, combining acute, e, the hit
    // at 0 ends at 1, inside a character, and is rejected; the hit at 2 counts.
    for (qsizetype at = text.indexOf(needle); at >= 0; at = text.indexOf(needle, at + 1)) {
        if (atCharacterBoundary(text, at) && atCharacterBoundary(text, at + needle.size()))
            return true;
        if (needle.isEmpty())
            break;
    }
    return false;
}

} // namespace

// A negative count becomes 0 before it sizes the slot vectors; cast to an unsigned size directly
// it would wrap to a huge number. This relies on m_count being declared before the vectors, since
// members are initialised in declaration order.
PreparedKeys::PreparedKeys(qsizetype count, std::function<QString(qsizetype)> identifier,
                           std::function<QStringList(qsizetype)> fields)
    : m_count(std::max<qsizetype>(count, 0)),
      m_identifier(std::move(identifier)),
      m_fields(std::move(fields)),
      m_identifiers(std::size_t(m_count)),
      m_raw(std::size_t(m_count)),
      m_canonical(std::size_t(m_count)),
      m_lowered(std::size_t(m_count))
{}

// The identifier function stays empty here: identifier() and firstWithIdentifier() test m_ids
// first and so do not call it.
PreparedKeys::PreparedKeys(QList<QUuid> ids, std::function<QStringList(qsizetype)> fields)
    : PreparedKeys(ids.size(), {}, std::move(fields))
{
    // The ids may be moved only now, after the delegated constructor has taken their count.
    m_ids = std::move(ids);
}

// The returned reference points into a slot vector that is never resized. Positions are not
// checked; i must lie in 0..m_count-1.
const QString& PreparedKeys::identifier(qsizetype i)
{
    auto& slot = m_identifiers[std::size_t(i)];
    if (!slot)
        slot = m_ids ? identifierText(m_ids->at(i)).toLower() : text::canonical(text::lowerCased(m_identifier(i)));
    return *slot;
}

// Asks m_fields at most once per position. These raw lists stay here when another instance takes
// the compared forms, which is what lets those forms be computed again.
const QStringList& PreparedKeys::rawFields(qsizetype i)
{
    auto& slot = m_raw[std::size_t(i)];
    if (!slot)
        slot = m_fields(i);
    return *slot;
}

const QStringList& PreparedKeys::canonicalFields(qsizetype i)
{
    auto& slot = m_canonical[std::size_t(i)];
    if (!slot) {
        QStringList list;
        for (const QString& field : rawFields(i))
            list << text::canonical(field);
        slot = std::move(list);
    }
    return *slot;
}

// Lower-cases first and canonicalises afterwards, the same order matchPrepared applies to the
// query; both sides must go through the same steps to compare equal.
const QStringList& PreparedKeys::loweredFields(qsizetype i)
{
    auto& slot = m_lowered[std::size_t(i)];
    if (!slot) {
        QStringList list;
        for (const QString& field : rawFields(i))
            list << text::canonical(text::lowerCased(field));
        slot = std::move(list);
    }
    return *slot;
}

std::optional<qsizetype> PreparedKeys::firstWithIdentifier(const QString& lowered)
{
    if (m_ids) {
        // Only the lower-cased identifier text of an id equals an identifier; QUuid also reads
        // other spellings (braces), which must not match.
        constexpr qsizetype kIdentifierLength = 36;
        if (lowered.size() != kIdentifierLength)
            return std::nullopt;
        const QUuid id = QUuid::fromString(lowered);
        // Writing the parsed id out again and comparing it with the query rejects 36 characters
        // that are no id, or that are one in another spelling.
        if (identifierText(id).toLower() != lowered)
            return std::nullopt;
        // indexOf gives the first position, so a duplicate id resolves as in the hash built below.
        const qsizetype at = m_ids->indexOf(id);
        return at < 0 ? std::nullopt : std::optional<qsizetype>(at);
    }
    if (!m_byIdentifier) {
        QHash<QString, qsizetype> index;
        index.reserve(m_count);
        for (qsizetype i = 0; i < m_count; ++i) {
            const QString& key = identifier(i);
            if (!index.contains(key)) // the first one wins
                index.insert(key, i);
        }
        m_byIdentifier = std::move(index);
    }
    const auto found = m_byIdentifier->constFind(lowered);
    return found == m_byIdentifier->cend() ? std::nullopt : std::optional<qsizetype>(*found);
}

// Builds a map from field text to the positions holding it, for whichever form the member pointer
// selects.
PreparedKeys::FieldIndex PreparedKeys::indexOf(const QStringList& (PreparedKeys::*fields)(qsizetype))
{
    FieldIndex index;
    index.reserve(m_count);
    for (qsizetype i = 0; i < m_count; ++i) {
        for (const QString& field : (this->*fields)(i)) {
            QList<qsizetype>& positions = index[field];
            // Positions arrive in ascending order, so looking at the last entry is enough to keep
            // each once: record 3 with the same text as name and username appends 3 a single time.
            if (positions.isEmpty() || positions.last() != i)
                positions.append(i);
        }
    }
    return index;
}

// The result refers into the index or to a shared empty list, so it must not be held across a
// takeOverFrom that takes this index away.
const QList<qsizetype>& PreparedKeys::withCanonicalField(const QString& canonical)
{
    static const QList<qsizetype> none;
    if (!m_byCanonical)
        m_byCanonical = indexOf(&PreparedKeys::canonicalFields);
    const auto found = m_byCanonical->constFind(canonical);
    return found == m_byCanonical->cend() ? none : *found;
}

const QList<qsizetype>& PreparedKeys::withLoweredField(const QString& lowered)
{
    static const QList<qsizetype> none;
    if (!m_byLowered)
        m_byLowered = indexOf(&PreparedKeys::loweredFields);
    const auto found = m_byLowered->constFind(lowered);
    return found == m_byLowered->cend() ? none : *found;
}

// Compares the raw fields, so a record edited under the same id is refused and keeps nothing
// stale. A form `from` had not computed yet moves as an empty slot and is computed here on use.
bool PreparedKeys::takeForms(PreparedKeys& from, qsizetype j, qsizetype i)
{
    const auto& raw = from.m_raw[std::size_t(j)];
    if (!raw || *raw != rawFields(i))
        return false;
    for (Forms PreparedKeys::*forms : {&PreparedKeys::m_canonical, &PreparedKeys::m_lowered}) {
        auto& source = (from.*forms)[std::size_t(j)];
        (this->*forms)[std::size_t(i)] = std::move(source);
        source.reset(); // a moved-from list would read as no fields
    }
    return true;
}

void PreparedKeys::takeIndex(PreparedKeys& from, std::optional<FieldIndex> PreparedKeys::*index,
                             Forms PreparedKeys::*forms, const QStringList& (PreparedKeys::*compute)(qsizetype),
                             const std::vector<qsizetype>& changed)
{
    std::optional<FieldIndex>& source = from.*index;
    if (!source)
        return;
    // The check runs over all the changed positions before anything is altered, so an index is
    // either re-keyed completely or dropped.
    for (qsizetype i : changed) {
        if (!(from.*forms)[std::size_t(i)]) {
            source.reset(); // it cannot be told where the old record stood; built afresh on use
            return;
        }
    }
    FieldIndex taken = std::move(*source);
    source.reset();
    for (qsizetype i : changed) {
        for (const QString& field : *(from.*forms)[std::size_t(i)]) {
            const auto found = taken.find(field);
            if (found == taken.end())
                continue;
            // A text the old record held in two fields comes up twice; the second time there is
            // nothing left to remove, which does no harm.
            found->removeOne(i);
            if (found->isEmpty())
                taken.erase(found);
        }
        // Say record 4 is renamed from "Mail" to "Post" while 2 and 7 already hold "Post": 4
        // leaves the "Mail" list and is put between them, giving 2, 4, 7. matchPrepared hands
        // these lists out in this order.
        for (const QString& field : (this->*compute)(i)) {
            QList<qsizetype>& positions = taken[field];
            // Ascending, each once.
            const auto at = std::lower_bound(positions.begin(), positions.end(), i);
            if (at == positions.end() || *at != i)
                positions.insert(at, i);
        }
    }
    this->*index = std::move(taken);
}

void PreparedKeys::takeOverFrom(PreparedKeys& previous)
{
    if (!m_ids || !previous.m_ids || &previous == this)
        return;
    // Equal id lists mean that each position still names the same record, so the positions stored
    // in the indexes remain valid.
    if (*m_ids == *previous.m_ids) {
        std::vector<qsizetype> changed;
        for (qsizetype i = 0; i < m_count; ++i) {
            // A position whose earlier fields were never read also counts as changed. No equality
            // index can exist in that case, as building one reads the fields of the whole list.
            if (!takeForms(previous, i, i))
                changed.push_back(i);
        }
        // The changed positions' old forms must be known to take their keys out of the index:
        // computed now on `previous` (it still has its fields) before its index moves here.
        for (qsizetype i : changed) {
            if (previous.m_byCanonical)
                previous.canonicalFields(i);
            if (previous.m_byLowered)
                previous.loweredFields(i);
        }
        takeIndex(previous, &PreparedKeys::m_byCanonical, &PreparedKeys::m_canonical, &PreparedKeys::canonicalFields,
                  changed);
        takeIndex(previous, &PreparedKeys::m_byLowered, &PreparedKeys::m_lowered, &PreparedKeys::loweredFields,
                  changed);
        return;
    }
    // Records were added, removed or moved, so old positions mean nothing here. Only the forms are
    // carried over, found by id, and the indexes are built on first use.
    QHash<QUuid, qsizetype> earlier;
    earlier.reserve(previous.m_count);
    for (qsizetype j = 0; j < previous.m_count; ++j) {
        if (!earlier.contains(previous.m_ids->at(j)))
            earlier.insert(previous.m_ids->at(j), j);
    }
    for (qsizetype i = 0; i < m_count; ++i) {
        const auto found = earlier.constFind(m_ids->at(i));
        if (found != earlier.cend())
            takeForms(previous, *found, i);
    }
}

// The keys live for this one call, so nothing computed here serves a later query.
Outcome matchIndices(const QString& query, qsizetype count, const std::function<QString(qsizetype)>& identifier,
                     const std::function<QStringList(qsizetype)>& fields)
{
    PreparedKeys keys(count, identifier, fields);
    return matchPrepared(query, keys);
}

Outcome matchPrepared(const QString& query, PreparedKeys& keys)
{
    Outcome outcome;
    const qsizetype count = keys.size();
    if (count <= 0)
        return outcome;
    const QString canonicalQuery = text::canonical(query);
    const QString loweredQuery = text::canonical(text::lowerCased(query));

    if (const std::optional<qsizetype> first = keys.firstWithIdentifier(loweredQuery))
        return Outcome{Outcome::Kind::unique, Tier::identifier, {*first}};
    // The equality tiers end the matching whenever they find anything; the case-insensitive
    // index is only built when the exact tier found nothing.
    const std::pair<Tier, std::function<const QList<qsizetype>&()>> equalities[] = {
        {Tier::exact, [&]() -> const QList<qsizetype>& { return keys.withCanonicalField(canonicalQuery); }},
        {Tier::caseInsensitive, [&]() -> const QList<qsizetype>& { return keys.withLoweredField(loweredQuery); }},
    };
    for (const auto& [tier, lookup] : equalities) {
        const QList<qsizetype>& positions = lookup();
        // The positions are copied into the outcome, which therefore outlasts a later change of
        // the index.
        if (positions.size() == 1)
            return Outcome{Outcome::Kind::unique, tier, positions};
        if (positions.size() > 1)
            return Outcome{Outcome::Kind::ambiguous, tier, positions};
    }
    const auto loweredFields = [&](qsizetype i) -> const QStringList& { return keys.loweredFields(i); };

    struct Step {
        Tier tier;
        bool endsWhenSeveral;
        std::function<bool(qsizetype)> test;
    };
    const auto anyField = [](const QStringList& list, const auto& predicate) {
        for (const QString& field : list) {
            if (predicate(field))
                return true;
        }
        return false;
    };
    const Step steps[] = {
        {Tier::prefix, false,
         [&](qsizetype i) {
             return anyField(loweredFields(i), [&](const QString& f) { return hasPrefix(f, loweredQuery); });
         }},
        {Tier::contains, true,
         [&](qsizetype i) {
             return anyField(loweredFields(i), [&](const QString& f) { return containsWhole(f, loweredQuery); });
         }},
    };
    for (const Step& step : steps) {
        QList<qsizetype> candidates;
        for (qsizetype i = 0; i < count; ++i) {
            if (step.test(i))
                candidates.append(i);
        }
        // Several prefix candidates decide nothing yet. With "GitHub", "GitLab" and "My Gitea",
        // the query "git" has two prefix candidates, goes on, and ends as ambiguous in the
        // contains tier with 0, 1 and 2. A prefix hit is also a contained one, so the second step
        // never finds fewer.
        if (candidates.size() == 1)
            return Outcome{Outcome::Kind::unique, step.tier, candidates};
        if (candidates.size() > 1 && step.endsWhenSeveral)
            return Outcome{Outcome::Kind::ambiguous, step.tier, candidates};
    }
    return outcome;
}

// Replies use the upper-case form; the identifier tier lower-cases it again before comparing.
QString identifierText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// The order of the fields does not affect the matching, but takeForms compares the lists as
// wholes, so the order has to stay the same for equal records.
QStringList accountMatchFields(const AccountMetadata& record)
{
    return {record.issuer, record.label};
}

// An absent website keeps its place as an empty text, so the list has three entries for each
// password.
QStringList passwordMatchFields(const PasswordMetadata& record)
{
    return {record.name, record.username, record.website.value_or(QString())};
}

QStringList apiKeyMatchFields(const APIKeyMetadata& record)
{
    return {record.name, record.website.value_or(QString())};
}

QStringList certificateMatchFields(const CertificateMetadata& record)
{
    return {record.name, record.issuer.value_or(QString()), record.subject.value_or(QString())};
}

QStringList noteMatchFields(const SecureNoteMetadata& record)
{
    return {record.title};
}

// The fingerprint takes part in the prefix and contains tiers as well, so a piece of it can find
// the key.
QStringList sshKeyMatchFields(const SSHKeyMetadata& record)
{
    return {record.name, record.comment, record.fingerprint};
}

} // namespace kestrow::BridgeQueryMatcher
