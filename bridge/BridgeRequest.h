#pragma once

#include "bridge/BridgeContext.h"
#include "bridge/BridgeRequestType.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kestrow {

// The two per-call options of a request.
struct BridgeOptions {
    std::optional<QString> field; // the item field the caller asks for
    bool copy = false;

    bool operator==(const BridgeOptions&) const = default;

    QJsonObject toJson() const;
    static BridgeOptions fromJson(const QJsonObject& object);
};

// The request document of every bridge call but ping.
struct BridgeRequest {
    QUuid id;
    BridgeRequestType type = BridgeRequestType::ping;
    QString query; // required for every command, also one that names no item
    BridgeOptions options;
    BridgeContext context;
    std::optional<QByteArray> body; // the JSON text of the command's own payload record
    std::optional<QString> sessionToken;

    bool operator==(const BridgeRequest&) const = default;

    QJsonObject toJson() const;
    // Reads the keys in table order and stops at the first failure, so an unknown command fails
    // the request before any other field is looked at.
    static BridgeRequest fromJson(const QJsonObject& object);
    // The request fromJson makes of this text, read without a QJsonDocument when the text has
    // the plain form a tool sends: strict JSON (no repeated key, valid UTF-8) holding only the
    // fields read here, each of its own kind. Nullopt for any other text, which the general
    // decoder then reads (and refuses with its own error where it must).
    static std::optional<BridgeRequest> decodePlain(QByteArrayView text);
};

} // namespace kestrow
