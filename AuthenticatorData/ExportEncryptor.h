#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace kestrow {

enum class ExportEncryptionErrorCode {
    unsupportedVersion,
    encryptionFailed,
    decryptionFailed,
    invalidEnvelope,
    keyDerivationFailed,
};

class ExportEncryptionError final : public CodedError<ExportEncryptionErrorCode> {
public:
    // "Unsupported export version: <n>."
    static ExportEncryptionError unsupportedVersion(std::int64_t version);
    // "Failed to encrypt export data."
    static ExportEncryptionError encryptionFailed();
    // "Failed to decrypt — wrong password or corrupted file."
    static ExportEncryptionError decryptionFailed();
    // "Invalid encrypted export format."
    static ExportEncryptionError invalidEnvelope();
    // "Failed to derive encryption key from password."
    static ExportEncryptionError keyDerivationFailed();

    // The envelope's version, for unsupportedVersion.
    std::optional<std::int64_t> version() const noexcept { return m_version; }

private:
    ExportEncryptionError(ExportEncryptionErrorCode code, QString message, std::optional<std::int64_t> version = {});
    std::optional<std::int64_t> m_version;
};

// The password envelope around an export file, as its JSON reads: every byte field is standard
// Base64 text with "=" padding and no line breaks.
struct EncryptedExportEnvelope {
    std::int64_t version = 1;
    QString format;
    QString kdf;
    std::int64_t kdfIterations = 0;
    QString salt;
    QString iv;
    QString ciphertext;
    QString tag;

    bool operator==(const EncryptedExportEnvelope&) const = default;

    // All eight keys present, version and kdfIterations integers, the rest strings; unknown keys
    // ignored. Nullopt for anything else (the decoder's own complaint is dropped: it might quote
    // the file).
    static std::optional<EncryptedExportEnvelope> decode(const QByteArray& bytes);
    // Two-space indentation, keys sorted: ciphertext, format, iv, kdf, kdfIterations, salt, tag,
    // version.
    QByteArray encode() const;
};

// Seals any export under a password the user chose, and opens it again. Version 1 is fixed:
// PBKDF2-HMAC-SHA256 over the password's UTF-8 bytes as typed, 600,000 iterations, a fresh
// 32-byte random salt, a 32-byte key for AES-256-GCM with a fresh 12-byte nonce, a 16-byte tag
// and no associated data. The iteration count and the names in a file are never trusted: a file
// that claims 1,000 iterations is opened at 600,000 all the same.
//
// Stateless and thread-safe; encrypt and decrypt take about a second of one core each (the key
// derivation), so windows call them from a worker thread. No rule is put on the password here:
// the callers decide which they accept.
class ExportEncryptor {
public:
    static constexpr std::int64_t kVersion = 1;
    static constexpr std::uint32_t kIterations = 600'000;
    static constexpr qsizetype kSaltLength = 32;
    static inline const QString kFormat = QStringLiteral("kestrow-encrypted-export");
    static inline const QString kKdf = QStringLiteral("pbkdf2-sha256");

    // The complete envelope file. Throws encryptionFailed or keyDerivationFailed.
    static QByteArray encrypt(const QByteArray& plaintext, const QString& password);
    // The sealed bytes. Every failure is an ExportEncryptionError, checked in this order:
    // invalidEnvelope (JSON), unsupportedVersion, invalidEnvelope (Base64 of salt, iv,
    // ciphertext, tag), keyDerivationFailed, decryptionFailed (shorter than 28 bytes, or a tag
    // that does not verify: a wrong password and a damaged file look alike).
    static QByteArray decrypt(const QByteArray& envelope, const QString& password);
    // Whether the bytes are an envelope of version 1 with this format's exact name; never fails
    // and derives no key, so it can be tried on every file a user picks.
    static bool isEncryptedExport(const QByteArray& bytes);
    // The 32-byte key; throws keyDerivationFailed.
    static QByteArray deriveKey(const QString& password, const QByteArray& salt);

    // Standard Base64 read strictly: only the alphabet, "=" padding to a multiple of four, no
    // white space or line breaks. Nullopt for anything else.
    static std::optional<QByteArray> decodeStrictBase64(const QString& text);

private:
    friend class ExportSealer;
    // A fresh 32-byte salt; throws encryptionFailed.
    static QByteArray newSalt();
    // The complete envelope of `plaintext` under a key already derived from `salt`; throws
    // encryptionFailed.
    static QByteArray sealWithKey(const QByteArray& salt, const QByteArray& key, const QByteArray& plaintext);
};

// Seals one export whose key is derived from the moment the sealer is made, on a thread of its
// own: a caller that builds the export meanwhile waits for the slower of the two, not for both in
// turn. The file is the one ExportEncryptor::encrypt writes. A sealer dropped unused leaves its
// thread to end by itself; the key is wiped when both are done with it.
class ExportSealer final {
public:
    explicit ExportSealer(const QString& password);
    ~ExportSealer();
    ExportSealer(const ExportSealer&) = delete;
    ExportSealer& operator=(const ExportSealer&) = delete;

    // Waits for the key, then seals. Throws encryptionFailed or keyDerivationFailed.
    QByteArray seal(const QByteArray& plaintext);

private:
    struct Derivation;
    std::shared_ptr<Derivation> m_derivation;
};

} // namespace kestrow
