// The pairing documents and the QR text as the phone or the store hands them over: the first
// byte picks the document; what decodes is exactly its own canonical form, and a QR text that
// reads gives bytes whose QR text is the same text.
#include "remote/transport/RemoteApprovalPairingMessages.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace kestrow;

template <typename T>
void roundTrip(const QByteArray& bytes)
{
    if (const auto decoded = RemoteApprovalPairingMessages::decodeDocument<T>(bytes)) {
        if (RemoteApprovalPairingMessages::encodeCanonicalJSON(*decoded) != bytes)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 8) {
    case 0:
        roundTrip<PairingMacBootstrapUnsigned>(bytes);
        break;
    case 1:
        roundTrip<PairingMacBootstrap>(bytes);
        break;
    case 2:
        roundTrip<PairingPhoneResponseUnsigned>(bytes);
        break;
    case 3:
        roundTrip<PairingPhoneResponse>(bytes);
        break;
    case 4:
        roundTrip<PairingExchange>(bytes);
        break;
    case 5:
        roundTrip<PairingAuthenticatedMessage>(bytes);
        break;
    case 6:
        roundTrip<RemoteApprovalRevocationNotice>(bytes);
        break;
    default: {
        const QString text = QString::fromUtf8(bytes);
        if (const auto bootstrap = RemoteApprovalPairingMessages::bootstrapBytesFromQRText(text)) {
            if (RemoteApprovalPairingMessages::makePairingQRText(*bootstrap) != text)
                std::abort();
        }
    }
    }
    return 0;
}
