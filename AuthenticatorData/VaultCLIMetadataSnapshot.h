#pragma once

#include "AuthenticatorData/APIKeyMetadata.h"
#include "AuthenticatorData/CertificateMetadata.h"
#include "AuthenticatorData/PasswordMetadata.h"
#include "AuthenticatorData/SSHKeyMetadata.h"
#include "AuthenticatorData/SecureNoteMetadata.h"
#include "AuthenticatorData/VaultMetadataMerge.h"

#include "core/SSHKeyApprovalPolicy.h"
#include "core/SSHKeyType.h"
#include "core/VaultEnvironmentTagList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>

namespace kestrow {

// How a piece of the snapshot is written: `reused(i)`, when given and not empty, is the very text
// of record i's entry as an earlier piece holds it, taken in place of encoding the record again;
// `ends`, when given, receives the offset just past each entry, in order.
struct VaultCLIMetadataPieceEntries {
    std::function<QByteArrayView(qsizetype)> reused{};
    QList<std::uint32_t>* ends = nullptr;
};

// A secret-free picture of the whole vault's metadata at one moment, written to one file that the
// bridge host and the command-line tool read instead of the keychain. It is built from the
// metadata records, which hold no secret, and leaves out their free-text notes and auto-destroy
// switches as well.
//
// JSON form: one compact object {savedAt, passwords, apiKeys, certificates, notes, sshKeys,
// folders}; keys in no fixed order; optional fields left out when absent and read as absent when
// null; plain fields required; `environments` always written and read as an empty list when
// absent or null; `apiKeys` may be absent or null on reading; `folders` an array alternating a
// kind's raw value and its paths, or, on reading only, an object keyed by raw kind values.
struct VaultCLIMetadataSnapshot {
    struct Password {
        QUuid id{};
        QString name{};
        QString username{};
        std::optional<QString> website{};
        std::optional<QString> folderPath{};
        QDateTime createdAt{};
        QDateTime modifiedAt{};
        bool isFavorite = false;
        bool isCliEnabled = true;
        bool isScraped = false;
        std::optional<QString> scrapeMachineName{};
        std::optional<QString> scrapeMachineId{};
        std::optional<QDateTime> expiresAt{};
        VaultEnvironmentTagList environments{};

        static Password fromMetadata(const PasswordMetadata& metadata);
        bool operator==(const Password&) const = default;
        QJsonObject toJson() const;
        static Password fromJson(const QJsonObject& object);
    };

    struct APIKey {
        QUuid id{};
        QString name{};
        std::optional<QString> website{};
        std::optional<QString> folderPath{};
        QDateTime createdAt{};
        QDateTime modifiedAt{};
        bool isFavorite = false;
        bool isCliEnabled = true;
        bool isScraped = false;
        std::optional<QString> scrapeMachineName{};
        std::optional<QString> scrapeMachineId{};
        std::optional<QDateTime> expiresAt{};
        VaultEnvironmentTagList environments{};

        static APIKey fromMetadata(const APIKeyMetadata& metadata);
        bool operator==(const APIKey&) const = default;
        QJsonObject toJson() const;
        static APIKey fromJson(const QJsonObject& object);
    };

    struct Certificate {
        QUuid id{};
        QString name{};
        std::optional<QString> issuer{};
        std::optional<QString> subject{};
        std::optional<QDateTime> expirationDate{};
        std::optional<QString> folderPath{};
        QDateTime createdAt{};
        QDateTime modifiedAt{};
        bool isFavorite = false;
        bool isCliEnabled = true;
        bool isScraped = false;
        std::optional<QString> scrapeMachineName{};
        std::optional<QString> scrapeMachineId{};
        VaultEnvironmentTagList environments{};

        static Certificate fromMetadata(const CertificateMetadata& metadata);
        bool operator==(const Certificate&) const = default;
        QJsonObject toJson() const;
        static Certificate fromJson(const QJsonObject& object);
    };

    struct Note {
        QUuid id{};
        QString title{};
        std::optional<QString> folderPath{};
        QDateTime createdAt{};
        QDateTime modifiedAt{};
        bool isFavorite = false;
        bool isCliEnabled = true;
        bool isScraped = false;
        std::optional<QString> scrapeMachineName{};
        std::optional<QString> scrapeMachineId{};
        VaultEnvironmentTagList environments{};

        static Note fromMetadata(const SecureNoteMetadata& metadata);
        bool operator==(const Note&) const = default;
        QJsonObject toJson() const;
        static Note fromJson(const QJsonObject& object);
    };

    struct SSHKey {
        QUuid id{};
        QString name{};
        QString publicKey{};
        QString comment{};
        QString fingerprint{};
        std::optional<QString> folderPath{};
        QDateTime createdAt{};
        QDateTime modifiedAt{};
        bool isFavorite = false;
        bool isCliEnabled = true;
        bool isScraped = false;
        std::optional<QString> scrapeMachineName{};
        std::optional<QString> scrapeMachineId{};
        SSHKeyType keyType = SSHKeyType::ed25519;
        SSHKeyApprovalPolicy approvalPolicy = SSHKeyApprovalPolicy::sessionBased;
        QStringList boundHosts{};
        VaultEnvironmentTagList environments{};

        static SSHKey fromMetadata(const SSHKeyMetadata& metadata);
        bool operator==(const SSHKey&) const = default;
        QJsonObject toJson() const;
        static SSHKey fromJson(const QJsonObject& object);
    };

    QDateTime savedAt{};
    QList<Password> passwords{};
    QList<APIKey> apiKeys{};
    QList<Certificate> certificates{};
    QList<Note> notes{};
    QList<SSHKey> sshKeys{};
    VaultFolderDictionary folders{};

    // The snapshot of the given lists, in their order, each record mapped field by field.
    static VaultCLIMetadataSnapshot fromMetadata(const QDateTime& savedAt, const QList<PasswordMetadata>& passwords,
                                                 const QList<APIKeyMetadata>& apiKeys,
                                                 const QList<CertificateMetadata>& certificates,
                                                 const QList<SecureNoteMetadata>& notes,
                                                 const QList<SSHKeyMetadata>& sshKeys,
                                                 const VaultFolderDictionary& folders);

    bool operator==(const VaultCLIMetadataSnapshot&) const = default;

    QJsonObject toJson() const;
    // Compact UTF-8 JSON.
    QByteArray encode() const;
    // Throws JsonDecodingError; nothing partial is ever returned.
    static VaultCLIMetadataSnapshot fromJson(const QJsonObject& object);
    static VaultCLIMetadataSnapshot decode(const QByteArray& bytes);

    // The form in pieces, for a large vault: a manifest naming immutable pieces, each a compact
    // JSON array of one kind's entries in list order, so a change rewrites only the pieces it
    // touches. The manifest is one compact object {savedAt, pieces, folders}; `pieces` holds, for
    // each of passwords, apiKeys, certificates, notes and sshKeys, the names of its pieces in
    // order; `folders` is written as in the whole form. Joined, the pieces read as the same
    // records the whole form holds.
    struct PieceNames {
        QStringList passwords{};
        QStringList apiKeys{};
        QStringList certificates{};
        QStringList notes{};
        QStringList sshKeys{};
    };
    using PieceEntries = VaultCLIMetadataPieceEntries;
    static QByteArray encodePiece(const QList<PasswordMetadata>& records, const PieceEntries& entries = {});
    static QByteArray encodePiece(const QList<APIKeyMetadata>& records, const PieceEntries& entries = {});
    static QByteArray encodePiece(const QList<CertificateMetadata>& records, const PieceEntries& entries = {});
    static QByteArray encodePiece(const QList<SecureNoteMetadata>& records, const PieceEntries& entries = {});
    static QByteArray encodePiece(const QList<SSHKeyMetadata>& records, const PieceEntries& entries = {});
    // Each kind's piece names side by side in order, kPieceNameLength lower-case hex digits
    // each, as a writer keeps them: no string of its own for each of thousands of names.
    static constexpr qsizetype kPieceNameLength = 32;
    struct PieceNameRuns {
        QByteArray passwords{};
        QByteArray apiKeys{};
        QByteArray certificates{};
        QByteArray notes{};
        QByteArray sshKeys{};
    };
    static QByteArray encodeManifest(const QDateTime& savedAt, const PieceNameRuns& pieces,
                                     const VaultFolderDictionary& folders);
    // Whether a stored object is a manifest rather than a whole snapshot.
    static bool isManifest(const QJsonObject& object);
    // The piece names a manifest lists. Throws JsonDecodingError.
    static PieceNames pieceNames(const QJsonObject& manifest);
    // The same, read from the bytes encodeManifest writes, without parsing the rest of them: none
    // for bytes of any other form (spaces, another order, a name that is not kPieceNameLength
    // lower-case hex digits).
    static std::optional<PieceNameRuns> pieceNameRuns(QByteArrayView manifest);
    // The snapshot a manifest stands for; `readPiece` gives a named piece's bytes and throws when
    // it cannot. Throws JsonDecodingError and whatever `readPiece` throws.
    static VaultCLIMetadataSnapshot fromManifest(const QJsonObject& manifest,
                                                 const std::function<QByteArray(const QString&)>& readPiece);
};

} // namespace kestrow
