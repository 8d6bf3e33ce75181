#pragma once

#include "bridge/BridgeRequestType.h"
#include "bridge/BridgeXPCError.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>

namespace kestrow {

// The interface the bridge host exports on every admitted connection. Every method but ping
// takes the UTF-8 JSON of one BridgeRequest; each answers once through its reply with either the
// JSON of one BridgeResponse and no error, or no bytes and an error object. The selector texts
// ("getPassword::") are the method names on the wire (docs/bridge-protocol.md).
class KestrowBridgeXPCProtocol {
public:
    using Reply = std::function<void(std::optional<QByteArray> response, std::optional<BridgeXPCError> error)>;

    enum class Method {
        ping,
        status,
        unlock,
        lock,
        getOTP,
        getPassword,
        getAPIKey,
        getCertificate,
        getNote,
        getSSH,
        list,
        auditVerify,
        exportAccounts,
        addItem,
        updateItem,
        deleteItem,
    };
    static const std::array<Method, 16> kAllMethods;

    virtual ~KestrowBridgeXPCProtocol() = default;

    virtual void ping(Reply reply) = 0;
    virtual void status(const QByteArray& request, Reply reply) = 0;
    virtual void unlock(const QByteArray& request, Reply reply) = 0;
    virtual void lock(const QByteArray& request, Reply reply) = 0;
    virtual void getOTP(const QByteArray& request, Reply reply) = 0;
    virtual void getPassword(const QByteArray& request, Reply reply) = 0;
    virtual void getAPIKey(const QByteArray& request, Reply reply) = 0;
    virtual void getCertificate(const QByteArray& request, Reply reply) = 0;
    virtual void getNote(const QByteArray& request, Reply reply) = 0;
    virtual void getSSH(const QByteArray& request, Reply reply) = 0;
    virtual void list(const QByteArray& request, Reply reply) = 0;
    virtual void auditVerify(const QByteArray& request, Reply reply) = 0;
    virtual void exportAccounts(const QByteArray& request, Reply reply) = 0;
    virtual void addItem(const QByteArray& request, Reply reply) = 0;
    virtual void updateItem(const QByteArray& request, Reply reply) = 0;
    virtual void deleteItem(const QByteArray& request, Reply reply) = 0;

    // Calls the method `method` names; `request` is ignored for ping.
    void invoke(Method method, const QByteArray& request, Reply reply);

    // The wire selector: "ping:", "status::", ..., "deleteItem::".
    static QString selector(Method method);
    static std::optional<Method> methodFromSelector(QStringView selector);
    // The method's name in messages: "status", "getPassword", ...
    static QString methodName(Method method);
    // The request types a method carries (none for ping).
    static QList<BridgeRequestType> requestTypes(Method method);
    // The method that carries a request type; none for ping's and sshAgentSign, which travel in
    // no request document.
    static std::optional<Method> methodFor(BridgeRequestType type);
};

} // namespace kestrow
