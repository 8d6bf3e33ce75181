#include "workspace/WorkspaceItemReference.h"

#include "core/ClipboardImportRecords.h"

#include <QUrl>

namespace kestrow::WorkspaceItemReference {

namespace {

struct Segments {
    const char* type;
    const char* field;
};

Segments segmentsOf(SecretTextImportKind kind)
{
    switch (kind) {
    case SecretTextImportKind::apiKey: return {"api-key", "key"};
    case SecretTextImportKind::password: return {"password", "password"};
    case SecretTextImportKind::secureNote: return {"note", "content"};
    }
    return {"password", "password"};
}

QString encoded(QStringView text)
{
    // QUrl's default set keeps exactly the unreserved characters, ASCII letters, digits and "-._~".
    return QString::fromLatin1(QUrl::toPercentEncoding(text.toString()));
}

bool isAsciiLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

} // namespace

QString make(SecretTextImportKind kind, QStringView name, const std::optional<QString>& folderPath)
{
    const Segments segments = segmentsOf(kind);
    QString reference = QStringLiteral("kestrow://") + QLatin1String(segments.type) + u'/' + encoded(name) + u'/' +
                        QLatin1String(segments.field);
    if (const std::optional<QString> folder = folderPath ? normalizedFolderPath(*folderPath) : std::nullopt)
        reference += QStringLiteral("?folder=") + encoded(*folder);
    return reference;
}

bool isEnvironmentVariableName(QStringView name)
{
    if (name.isEmpty())
        return false;
    const char16_t first = name.front().unicode();
    if (!isAsciiLetter(first) && first != u'_')
        return false;
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (!isAsciiLetter(u) && !(u >= u'0' && u <= u'9') && u != u'_')
            return false;
    }
    return true;
}

} // namespace kestrow::WorkspaceItemReference
