#pragma once

#include <QCollatorSortKey>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstddef>

// The text rules Kestrow's records and parsers share. Each rule lives here once, so a tag list, a
// folder list and a parser that all say "trimmed" or "case-insensitive" mean exactly the same thing.
// Every function is pure and safe to call from any thread.
namespace kestrow::text {

// --- Character classes -----------------------------------------------------------------------

// White space in the narrow sense: CHARACTER TABULATION (U+0009) and the Unicode space
// separators (general category Zs). Line breaks are not in this set.
bool isWhitespace(char32_t c) noexcept;

// Line breaks: U+000A to U+000D, NEXT LINE (U+0085), LINE SEPARATOR (U+2028) and PARAGRAPH
// SEPARATOR (U+2029).
bool isNewline(char32_t c) noexcept;

// The union of the two sets above.
bool isWhitespaceOrNewline(char32_t c) noexcept;

// --- Trimming and lines ----------------------------------------------------------------------

// The text without leading and trailing white space and line breaks. Inner characters stay.
QString trimmed(QStringView text);

// The text without leading and trailing white space in the narrow sense; line breaks stay.
QString trimmedWhitespace(QStringView text);

// True when the text is empty or holds only white space and line breaks.
bool isBlank(QStringView text) noexcept;

// The text split at every line-break character, each one a separator of its own: "a\r\nb" gives
// "a", "" and "b". An empty text gives one empty line.
QStringList splitLines(QStringView text);

// --- Canonical equivalence -------------------------------------------------------------------

// The canonical composed form (NFC). Canonically equivalent texts have the same canonical form.
QString canonical(QStringView text);

// Equal as Unicode texts: the precomposed and the decomposed spelling of "é" are equal.
bool canonicallyEqual(QStringView a, QStringView b);

// Two lists of equal length whose elements are canonicallyEqual pairwise, in order.
bool canonicallyEqual(const QStringList& a, const QStringList& b);

// Orders two texts by their Unicode scalar values as they stand (no normalisation). Unlike a
// comparison of UTF-16 code units, a character above U+FFFF sorts after every BMP character.
// Negative, zero or positive.
int compareScalars(QStringView a, QStringView b) noexcept;

// compareScalars of the canonical forms: canonically equivalent texts compare equal.
int compareCanonical(QStringView a, QStringView b);

// --- Case and diacritics ---------------------------------------------------------------------

// The case-folded key of a text, as for a case-insensitive comparison under the POSIX locale
// "en_US_POSIX": full Unicode case folding with no language-specific rule (no Turkish dotless i),
// in canonical composed form. Only letter case is folded: "Café" and "cafe" keep different keys,
// and full-width letters stay distinct from their ASCII forms.
QString foldCase(QStringView text);

// The text with its diacritics removed ("É" becomes "E"): marks that combine with a base letter
// (general category Mn) are dropped after canonical decomposition. Case and width are kept.
QString foldDiacritics(QStringView text);

// Full Unicode upper- and lower-casing, independent of any locale ("ß" upper-cases to "SS").
QString upperCased(QStringView text);
QString lowerCased(QStringView text);

// --- Grapheme clusters -----------------------------------------------------------------------

// The number of user-perceived characters (extended grapheme clusters): "e" with a combining
// acute accent is one, a flag made of two regional indicators is one.
qsizetype graphemeCount(QStringView text);

// The first `count` user-perceived characters of the text (all of it when it has fewer).
QString graphemePrefix(QStringView text, qsizetype count);

// The last user-perceived character of the text (empty for an empty text).
QString lastGrapheme(QStringView text);

// --- Locale-aware comparison -----------------------------------------------------------------

// The localized, case-insensitive comparison of the user's current locale (QLocale's default):
// letter case is ignored, accents are not ("e" sorts before "é"), canonically equivalent texts
// compare equal. Negative, zero or positive.
int localizedCaseInsensitiveCompare(QStringView a, QStringView b);

// localizedCaseInsensitiveCompare(a, b) < 0, for sorting.
bool localizedCaseInsensitiveLess(QStringView a, QStringView b);

// The key of `text` under localizedCaseInsensitiveCompare: comparing two keys orders their texts
// as that comparison does, so a list sorted again and again (a search keystroke) computes each
// key once instead of collating at every comparison. A key holds for the locale it was made in.
QCollatorSortKey localizedCaseInsensitiveSortKey(QStringView text);

// The current default locale's name, which such keys are valid for.
QString sortKeyLocale();

// Whether `needle` occurs in `text` when letter case is ignored: both are compared by their
// foldCase keys, so no language-specific case rule applies. An empty needle is in every text.
bool localizedCaseInsensitiveContains(QStringView text, QStringView needle);

} // namespace kestrow::text
