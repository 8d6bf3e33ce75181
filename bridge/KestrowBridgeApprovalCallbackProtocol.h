#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace kestrow {

// The interface through which the host asks the calling tool itself to confirm a request; the
// tool exports it when it connects, and the host calls it while the tool's own call waits.
class KestrowBridgeApprovalCallbackProtocol {
public:
    // The method's name on the wire.
    static inline const QString kSelector = QStringLiteral("requestApprovalWithPrompt:command:itemLabel:field:reply:");

    virtual ~KestrowBridgeApprovalCallbackProtocol() = default;

    // `prompt` is the question shown to the user, `command` the request type's raw text,
    // `itemLabel` and `field` the item and field concerned. `reply` takes true to approve and
    // false to refuse, once.
    virtual void requestApproval(const QString& prompt, const QString& command, const std::optional<QString>& itemLabel,
                                 const std::optional<QString>& field, std::function<void(bool approved)> reply) = 0;
};

// The callback's arguments as they travel: the request bytes of the callback call are the JSON
// of this record, the response bytes the JSON of BridgeApprovalCallbackAnswer.
struct BridgeApprovalCallbackArguments {
    QString prompt;
    QString command;
    std::optional<QString> itemLabel;
    std::optional<QString> field;

    bool operator==(const BridgeApprovalCallbackArguments&) const = default;
    QJsonObject toJson() const;
    static BridgeApprovalCallbackArguments fromJson(const QJsonObject& object);
};

struct BridgeApprovalCallbackAnswer {
    bool approved = false;

    bool operator==(const BridgeApprovalCallbackAnswer&) const = default;
    QJsonObject toJson() const;
    static BridgeApprovalCallbackAnswer fromJson(const QJsonObject& object);
};

} // namespace kestrow
