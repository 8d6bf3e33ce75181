#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrow {

// The body of addNote and updateNote. Every field is optional: in an add, an absent field was
// not given; in an update, it leaves that property unchanged. make() normalises the environment
// tags it is given; decoding keeps them exactly as sent.
struct NoteWritePayload {
    std::optional<QString> title;
    std::optional<QString> content; // secret
    std::optional<bool> isScraped;
    std::optional<QString> folderPath;
    std::optional<QString> scrapeMachineName;
    std::optional<QString> scrapeMachineId;
    std::optional<QStringList> environments;

    static NoteWritePayload make(NoteWritePayload fields);

    bool operator==(const NoteWritePayload&) const = default;

    QJsonObject toJson() const;
    static NoteWritePayload fromJson(const QJsonObject& object);
};

} // namespace kestrow
