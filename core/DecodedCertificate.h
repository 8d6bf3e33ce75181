#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kestrow {

// The six display texts of a stored certificate: what the certificate pane shows in its decoded
// view. decode() is the only way to get one; every failing step is "no result", never an error,
// and nothing is verified (no signature, chain or date checks). OpenSSL decides whether the PEM
// body is a certificate at all; the names, times, serial and algorithm are read by our own walk
// of the DER, so what is shown does not depend on OpenSSL's rendering. Pure, any thread.
struct DecodedCertificate {
    QString subject;
    QString issuer;
    QString serialNumber; // lower-case hex byte pairs joined with ":"
    QString validFrom;    // "YYYY-MM-DD hh:mm:ss UTC"
    QString validUntil;
    QString signatureAlgorithm; // a name from the table, or the dotted identifier

    bool operator==(const DecodedCertificate&) const = default;

    // The first certificate of PEM text; DER handed in directly is never decoded.
    static std::optional<DecodedCertificate> decode(QByteArrayView data);

    // The steps, each a pure function of its input.
    // The base64 body between the first "BEGIN CERTIFICATE" line and the next "END CERTIFICATE"
    // line of UTF-8 text, decoded; none when a marker is missing or the body is not strict base64.
    static std::optional<QByteArray> extractPEMData(QByteArrayView text);
    static std::optional<DecodedCertificate> parseDER(QByteArrayView der);
    // A Name's content rendered "CN=..., O=..."; none when no attribute renders.
    static std::optional<QString> formatName(QByteArrayView content);
    // X.690: the first subidentifier is base 128 like the others and split into two arcs.
    static std::optional<QString> decodeObjectIdentifier(QByteArrayView content);
    static std::optional<std::pair<QString, QString>> formatValidity(QByteArrayView content);
    static std::optional<QString> formatTime(unsigned char tag, QByteArrayView content);
    static std::optional<QString> signatureAlgorithmName(QByteArrayView content);
    static QString formatSerialNumber(QByteArrayView content);

    // The stored text split at every newline character; none when it is not UTF-8.
    static QStringList lines(QByteArrayView data);
    // The same lines with the body of every private key block replaced by a mask, so a bundle
    // pasted with its key never shows the key on screen.
    static QStringList maskedLines(QByteArrayView data);
    static constexpr const char* kMaskedKeyLine = "•••••••• private key hidden ••••••••";
};

} // namespace kestrow
