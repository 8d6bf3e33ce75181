#include "core/Text.h"

#include <QChar>
#include <QCollator>
#include <QLocale>
#include <QTextBoundaryFinder>

#include <optional>

namespace kestrow::text {

namespace {

// Walks a UTF-16 view one Unicode scalar value at a time; a lone surrogate stands for itself.
class ScalarReader final {
public:
    explicit ScalarReader(QStringView text) : m_text(text) {}

    bool atEnd() const noexcept { return m_position >= m_text.size(); }
    qsizetype position() const noexcept { return m_position; }

    char32_t next() noexcept
    {
        const char16_t high = m_text[m_position++].unicode();
        if (QChar::isHighSurrogate(high) && m_position < m_text.size()) {
            const char16_t low = m_text[m_position].unicode();
            if (QChar::isLowSurrogate(low)) {
                ++m_position;
                return QChar::surrogateToUcs4(high, low);
            }
        }
        return high;
    }

private:
    QStringView m_text;
    qsizetype m_position = 0;
};

// The scalar that ends just before `end`, and where it starts.
char32_t scalarBefore(QStringView text, qsizetype end, qsizetype& start) noexcept
{
    start = end - 1;
    const char16_t last = text[start].unicode();
    if (QChar::isLowSurrogate(last) && start > 0 && QChar::isHighSurrogate(text[start - 1].unicode())) {
        --start;
        return QChar::surrogateToUcs4(text[start].unicode(), last);
    }
    return last;
}

template <typename Predicate>
QString trimBy(QStringView text, Predicate inSet)
{
    qsizetype begin = 0;
    ScalarReader reader(text);
    while (!reader.atEnd()) {
        const qsizetype at = reader.position();
        if (!inSet(reader.next())) {
            begin = at;
            break;
        }
        begin = reader.position();
    }
    qsizetype end = text.size();
    while (end > begin) {
        qsizetype start = 0;
        if (!inSet(scalarBefore(text, end, start)))
            break;
        end = start;
    }
    return text.mid(begin, end - begin).toString();
}

QString composed(QStringView text)
{
    return text.toString().normalized(QString::NormalizationForm_C);
}

// Whether the text is surely in composed form already: no code unit at or past U+0300, where the
// combining marks begin, so no character of it composes with its neighbour or changes alone.
bool surelyComposed(QStringView text) noexcept
{
    for (const QChar c : text)
        if (c.unicode() >= 0x300)
            return false;
    return true;
}

// One collator per thread for the current default locale; rebuilt when the default changes.
// Locales are compared as objects, which builds no name: a sort collates many times.
const QCollator& currentLocaleCollator()
{
    thread_local std::optional<QCollator> collator;
    thread_local std::optional<QLocale> collated;
    const QLocale locale;
    if (!collator || !collated || *collated != locale) {
        collator.emplace(locale);
        collator->setCaseSensitivity(Qt::CaseInsensitive);
        collator->setNumericMode(false);
        collator->setIgnorePunctuation(false);
        collated = locale;
    }
    return *collator;
}

} // namespace

bool isWhitespace(char32_t c) noexcept
{
    return c == 0x09 || QChar::category(c) == QChar::Separator_Space;
}

bool isNewline(char32_t c) noexcept
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c) noexcept
{
    return isWhitespace(c) || isNewline(c);
}

QString trimmed(QStringView text)
{
    return trimBy(text, isWhitespaceOrNewline);
}

QString trimmedWhitespace(QStringView text)
{
    return trimBy(text, isWhitespace);
}

bool isBlank(QStringView text) noexcept
{
    ScalarReader reader(text);
    while (!reader.atEnd()) {
        if (!isWhitespaceOrNewline(reader.next()))
            return false;
    }
    return true;
}

QStringList splitLines(QStringView text)
{
    QStringList lines;
    qsizetype lineStart = 0;
    ScalarReader reader(text);
    while (!reader.atEnd()) {
        const qsizetype at = reader.position();
        if (isNewline(reader.next())) {
            lines.append(text.mid(lineStart, at - lineStart).toString());
            lineStart = reader.position();
        }
    }
    lines.append(text.mid(lineStart).toString());
    return lines;
}

QString canonical(QStringView text)
{
    return composed(text);
}

bool canonicallyEqual(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    return composed(a) == composed(b);
}

bool canonicallyEqual(const QStringList& a, const QStringList& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!canonicallyEqual(QStringView(a[i]), QStringView(b[i])))
            return false;
    }
    return true;
}

int compareScalars(QStringView a, QStringView b) noexcept
{
    ScalarReader left(a);
    ScalarReader right(b);
    while (!left.atEnd() && !right.atEnd()) {
        const char32_t x = left.next();
        const char32_t y = right.next();
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (left.atEnd() && right.atEnd())
        return 0;
    return left.atEnd() ? -1 : 1;
}

int compareCanonical(QStringView a, QStringView b)
{
    if (a == b)
        return 0;
    return compareScalars(composed(a), composed(b));
}

QString foldCase(QStringView text)
{
    // Qt's toCaseFolded() is the simple folding ("ß" stays "ß"). Lower, full upper, lower again
    // gives the full folding: "ß" and "ẞ" become "ss", "ﬁ" becomes "fi", final sigma becomes
    // sigma. Neither step consults a locale, so no Turkish or Lithuanian rule applies. The one
    // letter the round trip would wrongly merge is the dotless "ı" (its capital is "I"), which
    // has no folding of its own, so it is kept apart.
    constexpr char16_t dotlessI = 0x0131;
    const QString lower = text.toString().normalized(QString::NormalizationForm_D).toLower();
    const QStringList pieces = lower.split(QChar(dotlessI));
    QString folded;
    folded.reserve(lower.size());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            folded.append(QChar(dotlessI));
        folded.append(pieces[i].toUpper().toLower());
    }
    return folded.normalized(QString::NormalizationForm_C);
}

QString foldDiacritics(QStringView text)
{
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_D);
    QString kept;
    kept.reserve(decomposed.size());
    ScalarReader reader(decomposed);
    while (!reader.atEnd()) {
        const qsizetype at = reader.position();
        const char32_t c = reader.next();
        if (QChar::category(c) != QChar::Mark_NonSpacing)
            kept.append(QStringView(decomposed).mid(at, reader.position() - at));
    }
    return kept.normalized(QString::NormalizationForm_C);
}

QString upperCased(QStringView text)
{
    return text.toString().toUpper();
}

QString lowerCased(QStringView text)
{
    return text.toString().toLower();
}

qsizetype graphemeCount(QStringView text)
{
    if (text.isEmpty())
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

QString graphemePrefix(QStringView text, qsizetype count)
{
    if (count <= 0 || text.isEmpty())
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype end = 0;
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype boundary = finder.toNextBoundary();
        if (boundary == -1)
            break;
        end = boundary;
    }
    return text.first(end).toString();
}

QString lastGrapheme(QStringView text)
{
    if (text.isEmpty())
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    finder.toEnd();
    const qsizetype start = finder.toPreviousBoundary();
    return text.sliced(start < 0 ? 0 : start).toString();
}

int localizedCaseInsensitiveCompare(QStringView a, QStringView b)
{
    const QCollator& collator = currentLocaleCollator();
    // Most names are composed already; only the others are copied to be composed.
    const bool plainA = surelyComposed(a), plainB = surelyComposed(b);
    const int result = plainA && plainB ? collator.compare(a, b)
                       : plainA         ? collator.compare(a, QStringView(composed(b)))
                       : plainB         ? collator.compare(QStringView(composed(a)), b)
                                        : collator.compare(composed(a), composed(b));
    return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool localizedCaseInsensitiveLess(QStringView a, QStringView b)
{
    return localizedCaseInsensitiveCompare(a, b) < 0;
}

QCollatorSortKey localizedCaseInsensitiveSortKey(QStringView text)
{
    return currentLocaleCollator().sortKey(composed(text));
}

QString sortKeyLocale()
{
    return QLocale().bcp47Name();
}

bool localizedCaseInsensitiveContains(QStringView text, QStringView needle)
{
    if (needle.isEmpty())
        return true;
    return foldCase(text).contains(foldCase(needle));
}

} // namespace kestrow::text
