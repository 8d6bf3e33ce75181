/*
 * Ties the bridge's methods to their names, wire selectors and request types, and dispatches a
 * call to the matching virtual method. An incoming selector is turned into a Method by
 * methodFromSelector and then passed to invoke; in the other direction, methodFor picks the method
 * for a request type and selector gives its wire text. The switches and kAllMethods must be kept
 * in step when a method is added.
 */
#include "bridge/KestrowBridgeXPCProtocol.h"

namespace kestrow {

using Method = KestrowBridgeXPCProtocol::Method;
using T = BridgeRequestType;

// Both reverse lookups search this array, so a method left out could still be invoked by value but
// never found by selector or request type. If the size were raised without a new entry, the spare
// slot would be zero-initialised, which is Method::ping.
const std::array<Method, 16> KestrowBridgeXPCProtocol::kAllMethods{
    Method::ping,           Method::status,      Method::unlock,     Method::lock,
    Method::getOTP,         Method::getPassword, Method::getAPIKey,  Method::getCertificate,
    Method::getNote,        Method::getSSH,      Method::list,       Method::auditVerify,
    Method::exportAccounts, Method::addItem,     Method::updateItem, Method::deleteItem,
};

// These texts are also the stem of the wire selectors, so changing one changes what a peer must
// send.
QString KestrowBridgeXPCProtocol::methodName(Method method)
{
    switch (method) {
    case Method::ping:
        return QStringLiteral("ping");
    case Method::status:
        return QStringLiteral("status");
    case Method::unlock:
        return QStringLiteral("unlock");
    case Method::lock:
        return QStringLiteral("lock");
    case Method::getOTP:
        return QStringLiteral("getOTP");
    case Method::getPassword:
        return QStringLiteral("getPassword");
    case Method::getAPIKey:
        return QStringLiteral("getAPIKey");
    case Method::getCertificate:
        return QStringLiteral("getCertificate");
    case Method::getNote:
        return QStringLiteral("getNote");
    case Method::getSSH:
        return QStringLiteral("getSSH");
    case Method::list:
        return QStringLiteral("list");
    case Method::auditVerify:
        return QStringLiteral("auditVerify");
    case Method::exportAccounts:
        return QStringLiteral("exportAccounts");
    case Method::addItem:
        return QStringLiteral("addItem");
    case Method::updateItem:
        return QStringLiteral("updateItem");
    case Method::deleteItem:
        return QStringLiteral("deleteItem");
    }
    return QString();
}

QString KestrowBridgeXPCProtocol::selector(Method method)
{
    // ping takes only the reply block; every other method a request and the reply block.
    return methodName(method) + (method == Method::ping ? QStringLiteral(":") : QStringLiteral("::"));
}

std::optional<Method> KestrowBridgeXPCProtocol::methodFromSelector(QStringView text)
{
    // Every call names its method by selector: the texts are put together once, not per call.
    constexpr std::size_t count = std::tuple_size_v<decltype(kAllMethods)>;
    // Built on the first call; C++ guarantees that a local static is initialised once even when
    // threads arrive together. Slot i holds the selector of kAllMethods[i], which lets the loop
    // below return the method by index.
    static const std::array<QString, count> selectors = [] {
        std::array<QString, count> texts;
        for (std::size_t index = 0; index < count; ++index)
            texts[index] = selector(kAllMethods[index]);
        return texts;
    }();
    // The comparison is exact and includes the colons: "getOTP::" is found, "getOTP" and "getOTP:"
    // are not.
    for (std::size_t index = 0; index < count; ++index)
        if (text == selectors[index])
            return kAllMethods[index];
    return std::nullopt;
}

// No request type may appear under two methods, because methodFor returns the first method whose
// list contains it.
QList<BridgeRequestType> KestrowBridgeXPCProtocol::requestTypes(Method method)
{
    switch (method) {
    case Method::ping:
        return {};
    case Method::status:
        return {T::status};
    case Method::unlock:
        return {T::unlock};
    case Method::lock:
        return {T::lock};
    case Method::getOTP:
        return {T::getOTP};
    case Method::getPassword:
        return {T::getPassword};
    case Method::getAPIKey:
        return {T::getAPIKey};
    case Method::getCertificate:
        return {T::getCertificate};
    case Method::getNote:
        return {T::getNote};
    case Method::getSSH:
        return {T::getSSH};
    case Method::list:
        // Workspace metadata has no method of its own and shares this one.
        return {T::list, T::workspaceMetadata};
    case Method::auditVerify:
        return {T::auditVerify};
    case Method::exportAccounts:
        return {T::exportAccounts};
    case Method::addItem:
        // Besides the five kinds of new item, this method carries folder creation, access
        // creation, the agent preflight and workspace changes, so an implementation must tell them
        // apart by the request's type.
        return {T::addPassword,       T::addAPIKey,    T::addCertificate,    T::addNote,       T::addSSH,
                T::ensureVaultFolder, T::createAccess, T::agentJITPreflight, T::workspaceApply};
    case Method::updateItem:
        // The conversion of a password counts as an update, not as an add plus a delete.
        return {T::updatePassword, T::updateAPIKey, T::updateCertificate,
                T::updateNote,     T::updateSSH,    T::convertPasswordToAPIKey};
    case Method::deleteItem:
        // Folder deletion travels here, while its counterpart ensureVaultFolder goes through
        // addItem.
        return {T::deletePassword, T::deleteAPIKey, T::deleteCertificate,
                T::deleteNote,     T::deleteSSH,    T::deleteVaultFolder};
    }
    return {};
}

// Derived from requestTypes rather than kept as a second table, so the two directions cannot
// disagree: createAccess is found in addItem's list and gives Method::addItem.
std::optional<Method> KestrowBridgeXPCProtocol::methodFor(BridgeRequestType type)
{
    for (const Method method : kAllMethods)
        if (requestTypes(method).contains(type))
            return method;
    return std::nullopt;
}

// The reply is moved into the one method that is called, which then owns it and must answer
// through it. Nothing is returned here, neither the result nor an error.
void KestrowBridgeXPCProtocol::invoke(Method method, const QByteArray& request, Reply reply)
{
    switch (method) {
    case Method::ping:
        return ping(std::move(reply));
    case Method::status:
        return status(request, std::move(reply));
    case Method::unlock:
        return unlock(request, std::move(reply));
    case Method::lock:
        return lock(request, std::move(reply));
    case Method::getOTP:
        return getOTP(request, std::move(reply));
    case Method::getPassword:
        return getPassword(request, std::move(reply));
    case Method::getAPIKey:
        return getAPIKey(request, std::move(reply));
    case Method::getCertificate:
        return getCertificate(request, std::move(reply));
    case Method::getNote:
        return getNote(request, std::move(reply));
    case Method::getSSH:
        return getSSH(request, std::move(reply));
    case Method::list:
        return list(request, std::move(reply));
    case Method::auditVerify:
        return auditVerify(request, std::move(reply));
    case Method::exportAccounts:
        return exportAccounts(request, std::move(reply));
    case Method::addItem:
        return addItem(request, std::move(reply));
    case Method::updateItem:
        return updateItem(request, std::move(reply));
    case Method::deleteItem:
        return deleteItem(request, std::move(reply));
    }
}

} // namespace kestrow
