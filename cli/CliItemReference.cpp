/*
 * Hands a reference's text to core's reader and, when that refuses it, maps the reader's failure
 * code to a phrase and throws it with the escaped text as a usage error.
 */
#include "cli/CliItemReference.h"

#include "cli/CliError.h"
#include "cli/ShellText.h"

namespace kestrow::CliItemReference {

namespace {

// The type segment as written: the text after the scheme up to the first "/" (the reader names
// a wrong type only once the reference has its three segments).
QStringView typeSegmentOf(QStringView text)
{
    // sliced() requires a text at least as long as the scheme, so this is called for the type
    // failure alone, not for a scheme failure.
    QStringView rest = text.sliced(KestrowItemReference::kScheme.size());
    // The query is cut off first, so a slash in a folder= value cannot be taken for the end of the
    // type.
    if (const qsizetype question = rest.indexOf(u'?'); question >= 0)
        rest = rest.first(question);
    const qsizetype slash = rest.indexOf(u'/');
    return slash >= 0 ? rest.first(slash) : rest;
}

QString whatIsWrong(QStringView text, KestrowItemReference::ParseFailure failure)
{
    using Failure = KestrowItemReference::ParseFailure;
    switch (failure) {
    case Failure::scheme:
        return QStringLiteral("it does not start with kestrow://");
    case Failure::query:
        return QStringLiteral("the only parameter it may carry is folder=");
    case Failure::folderEncoding:
        return QStringLiteral("its folder is not well percent-encoded UTF-8");
    case Failure::shape:
        return QStringLiteral("it must read kestrow://<type>/<name>/<field>");
    case Failure::type:
        return QStringLiteral("unknown type '%1'").arg(ShellText::displayText(typeSegmentOf(text)));
    case Failure::name:
        return QStringLiteral("its name is empty or not well percent-encoded UTF-8");
    case Failure::field:
        return QStringLiteral("its field must be a word of letters");
    }
    return QStringLiteral("it must read kestrow://<type>/<name>/<field>");
}

} // namespace

KestrowItemReference parse(const QString& text)
{
    KestrowItemReference::ParseFailure failure = KestrowItemReference::ParseFailure::shape;
    if (std::optional<KestrowItemReference> reference = KestrowItemReference::parse(text, &failure))
        return std::move(*reference);
    // Both arguments go in with one arg() call, so a %1 or %2 inside the quoted reference is not
    // itself replaced.
    throw CliError(
        CliErrorCode::usage,
        QStringLiteral("Invalid item reference %1: %2").arg(ShellText::displayText(text), whatIsWrong(text, failure)));
}

} // namespace kestrow::CliItemReference
