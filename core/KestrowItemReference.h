#pragma once

#include "core/ItemReferenceKind.h"

#include <QString>
#include <QStringView>

#include <optional>

namespace kestrow {

// An item reference, kestrow://<type>/<name>/<field>[?folder=<folder>], the text a `.env` row,
// a workspace binding or a copied path holds in place of a secret and `kestrow exec` resolves.
// Every writer and reader in Kestrow goes through this file, so a reference is written one way.
//
// Written form: the type segment and the field as they are; the name as given (not trimmed) and
// the folder percent-encoded as UTF-8 with only A-Z a-z 0-9 and "-._~" kept. So every character a
// shell treats specially ($ ` ' " ( ) ; & | < > * ? ! and white space) is encoded and a sourced
// `.env` row holding a reference runs nothing, and "/", "?", "#", "&", "=" and "+" in a name or
// folder cannot change the reference's shape. The folder is written in its normalised form (split
// at "/", each piece trimmed of white space and line breaks, empty pieces dropped); a folder that
// comes out empty writes no "?folder=".
struct KestrowItemReference {
    ItemReferenceKind kind = ItemReferenceKind::password;
    QString name;
    QString field;
    std::optional<QString> folderPath;

    bool operator==(const KestrowItemReference&) const = default;

    static inline const QString kScheme = QStringLiteral("kestrow://");

    // What is wrong with a text that is not a reference, for the reader's message.
    enum class ParseFailure {
        scheme,         // it does not start with "kestrow://"
        query,          // a query other than one folder=
        folderEncoding, // the folder is not well percent-encoded UTF-8 (or holds a NUL)
        shape,          // not exactly <type>/<name>/<field>
        type,           // the type segment is not one of the kinds' (exact case)
        name,           // the name is blank or not well percent-encoded UTF-8
        field,          // the field is not a word of ASCII letters (at most 64)
    };

    // The written form.
    QString text() const;

    // Strict: the scheme and type segment in lower case as written, exactly one folder= query at
    // the most, percent escapes that decode to UTF-8 without a NUL. The folder read back is
    // normalised as above; a blank one is none. `failure`, when given, says why nothing came back.
    static std::optional<KestrowItemReference> parse(QStringView text, ParseFailure* failure = nullptr);
    // Whether the text is meant as a reference (it starts with the scheme).
    static bool looksLikeReference(QStringView text) { return text.startsWith(kScheme); }
};

// The written form for a type segment and field taken as given (the command sheet and the
// vault rows pass their own), the name and folder encoded as above.
QString makeVaultItemURI(QStringView typeSegment, QStringView name, QStringView field,
                         const std::optional<QString>& folderPath);
// A vault item's reference to its secret field.
QString makeVaultItemURI(ItemReferenceKind kind, QStringView name, const std::optional<QString>& folderPath);

// The name an authenticator account goes by in references: its issuer trimmed of white space and
// line breaks, or its label as stored when that is empty.
QString otpReferenceName(QStringView issuer, QStringView label);
// "kestrow://otp/<name>/code" for that name.
QString makeOTPCodeURI(QStringView issuer, QStringView label);

// The variable a copied reference is exported under: the name trimmed of white space and line
// breaks, every Unicode scalar outside A-Z a-z 0-9 and "_" made one "_", "KESTROW_REF" when
// nothing is left, "_" in front of a leading digit. (The tool's own variables for resolved
// secrets follow shell::secretVariableName, which also folds runs of "_".)
QString makeShellVariableName(QStringView name);
// export NAME='<reference>', an apostrophe inside written '\'' (close, escaped quote, reopen).
QString shellExportLine(QStringView variableName, QStringView reference);

} // namespace kestrow
