#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// How a vault item's environment tags are cleaned and compared, once for the whole system. A
// tag's key is its trimmed text case-folded under "en_US_POSIX" (text::foldCase): only letter
// case is folded, so "Café" and "cafe" are two tags. The tag "All" makes an item available in
// every environment; deciding that is the caller's second test (containsAllTag).
namespace kestrow::VaultEnvironmentTags {

// "All", in exactly this spelling.
QString allTag();

// Trimmed, blank tags dropped, any letter case of "All" written "All", later tags with an
// already seen key dropped (the first spelling wins), sorted by key in Unicode scalar order.
// Normalising a normalised list changes nothing.
QStringList normalize(const QStringList& tags);

// Whether the list holds the tag by key. The tag is trimmed (a blank tag is never contained);
// the list's elements are folded as stored, not trimmed.
bool contains(QStringView tag, const QStringList& tags);

// Whether the list holds "All" in any letter case.
bool containsAllTag(const QStringList& tags);

// The normalised list without "All".
QStringList specificTags(const QStringList& tags);

} // namespace kestrow::VaultEnvironmentTags
