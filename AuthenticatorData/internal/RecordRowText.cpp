#include "AuthenticatorData/internal/RecordRowText.h"

#include "core/JsonDates.h"
#include "platform/CanonicalJson.h"

#include <QStringList>
#include <QUuid>

namespace kestrow::metadata {

namespace {

// A lone surrogate is the one text the two writers set down differently (Qt's as an escape).
bool hasLoneSurrogate(const QString& text)
{
    const qsizetype size = text.size();
    const QChar* data = text.constData();
    for (qsizetype i = 0; i < size; ++i) {
        if (!data[i].isSurrogate())
            continue;
        if (!data[i].isHighSurrogate() || i + 1 == size || !data[i + 1].isLowSurrogate())
            return true;
        ++i;
    }
    return false;
}

// Appends to a record's text as its JSON object's members are written, in key order; a value
// this writer leaves makes the whole text none.
class RowWriter {
public:
    RowWriter() { m_out.reserve(512); }

    void text(const char* key, const QString& value)
    {
        if (hasLoneSurrogate(value)) {
            m_declined = true;
            return;
        }
        this->key(key);
        canonicalJson::appendString(m_out, value);
    }
    void text(const char* key, const std::optional<QString>& value)
    {
        if (value)
            text(key, *value);
    }
    void date(const char* key, const QDateTime& value)
    {
        char ascii[20];
        if (!json::encodeDateAscii(value, ascii)) {
            m_declined = true;
            return;
        }
        this->key(key);
        m_out.append('"').append(ascii, sizeof ascii).append('"');
    }
    void date(const char* key, const std::optional<QDateTime>& value)
    {
        if (value)
            date(key, *value);
    }
    void flag(const char* key, bool value)
    {
        this->key(key);
        m_out.append(value ? "true" : "false");
    }
    void texts(const char* key, const QStringList& values)
    {
        this->key(key);
        m_out.append('[');
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (hasLoneSurrogate(values[i])) {
                m_declined = true;
                return;
            }
            if (i > 0)
                m_out.append(',');
            canonicalJson::appendString(m_out, values[i]);
        }
        m_out.append(']');
    }
    void id(const char* key, const QUuid& value)
    {
        this->key(key);
        // The stored form is upper-case; the digits and hyphens of the text are ASCII.
        m_out.append('"').append(value.toByteArray(QUuid::WithoutBraces).toUpper()).append('"');
    }

    std::optional<QByteArray> finish()
    {
        if (m_declined)
            return std::nullopt;
        m_out.append('}');
        return std::move(m_out);
    }

private:
    void key(const char* name)
    {
        m_out.append(m_out.isEmpty() ? "{\"" : ",\"").append(name).append("\":");
    }

    QByteArray m_out;
    bool m_declined = false;
};

} // namespace

std::optional<QByteArray> plainRecordText(const PasswordMetadata& record)
{
    RowWriter row;
    // The keys as the JSON object orders them: by their UTF-16 code units.
    row.flag("autoDestroyOnExpiry", record.autoDestroyOnExpiry);
    row.date("createdAt", record.createdAt);
    row.texts("environments", record.environments);
    row.date("expiresAt", record.expiresAt);
    row.text("folderPath", record.folderPath);
    row.id("id", record.id);
    row.flag("isCliEnabled", record.isCliEnabled);
    row.flag("isFavorite", record.isFavorite);
    row.flag("isScraped", record.isScraped);
    row.date("modifiedAt", record.modifiedAt);
    row.text("name", record.name);
    row.text("notes", record.notes);
    row.text("scrapeMachineId", record.scrapeMachineId);
    row.text("scrapeMachineName", record.scrapeMachineName);
    row.text("username", record.username);
    row.text("website", record.website);
    return row.finish();
}

std::optional<QByteArray> plainTombstoneText(const QUuid& id, const QDateTime& deletedAt)
{
    RowWriter row;
    row.date("deletedAt", deletedAt);
    row.id("id", id);
    return row.finish();
}

} // namespace kestrow::metadata
