/*
 * Builds the text a transport error carries: a fixed sentence for the code, followed by the
 * system's own description when an error number is given. The constructor hands the code and the
 * finished text to the CodedError base and keeps the number for osError().
 */
#include "platform/RpcTransportError.h"

#include <cstring>

namespace kestrow {

namespace {

QString textFor(RpcTransportErrorCode code)
{
    switch (code) {
    case RpcTransportErrorCode::listenFailed:
        return QStringLiteral("Could not listen on the bridge socket");
    case RpcTransportErrorCode::addressInUse:
        return QStringLiteral("Another bridge is already listening");
    case RpcTransportErrorCode::connectFailed:
        return QStringLiteral("Could not connect to the bridge");
    case RpcTransportErrorCode::connectTimedOut:
        return QStringLiteral("Timed out connecting to the bridge");
    case RpcTransportErrorCode::refused:
        return QStringLiteral("The bridge refused the connection");
    case RpcTransportErrorCode::timedOut:
        return QStringLiteral("Timed out waiting for the bridge to reply");
    case RpcTransportErrorCode::disconnected:
        return QStringLiteral("The bridge connection closed");
    case RpcTransportErrorCode::protocolViolation:
        return QStringLiteral("The peer broke the bridge protocol");
    case RpcTransportErrorCode::frameTooLarge:
        return QStringLiteral("The peer sent a frame over the size limit");
    case RpcTransportErrorCode::notExported:
        return QStringLiteral("The client exports no approval callback");
    case RpcTransportErrorCode::notConnected:
        return QStringLiteral("The bridge connection is not open");
    }
    // Every enumerator returns above, so only a value cast from outside the enumeration gets this
    // general text.
    return QStringLiteral("Bridge transport error");
}

QString describe(RpcTransportErrorCode code, int osError)
{
    QString text = textFor(code);
    // Zero stands for no system error and adds nothing. On Linux, connectFailed with ECONNREFUSED
    // reads "Could not connect to the bridge (Connection refused)". strerror answers in the
    // locale's encoding, hence fromLocal8Bit.
    if (osError != 0)
        text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(osError)) + QLatin1Char(')');
    return text;
}

} // namespace

RpcTransportError::RpcTransportError(RpcTransportErrorCode code, int osError)
    : CodedError(code, describe(code, osError)), m_osError(osError)
{}

} // namespace kestrow
