// The secret reads: OTP codes, passwords, API keys, certificates, notes and SSH keys.
#include "BridgeHost/XPCRequestHandler.h"

namespace kestrow {

// The request bytes are passed on undecoded, with the Method value telling unavailable() which
// call it answers. The reply is moved along, so nothing here may use it afterwards.
void XPCRequestHandler::getOTP(const QByteArray& request, Reply reply) { unavailable(request, Method::getOTP, std::move(reply)); }
void XPCRequestHandler::getPassword(const QByteArray& request, Reply reply)
{
    unavailable(request, Method::getPassword, std::move(reply));
}
void XPCRequestHandler::getAPIKey(const QByteArray& request, Reply reply)
{
    unavailable(request, Method::getAPIKey, std::move(reply));
}
void XPCRequestHandler::getCertificate(const QByteArray& request, Reply reply)
{
    unavailable(request, Method::getCertificate, std::move(reply));
}
void XPCRequestHandler::getNote(const QByteArray& request, Reply reply) { unavailable(request, Method::getNote, std::move(reply)); }
// Keep the Method value in step with the function: the compiler would accept another read's value
// here.
void XPCRequestHandler::getSSH(const QByteArray& request, Reply reply) { unavailable(request, Method::getSSH, std::move(reply)); }

} // namespace kestrow
