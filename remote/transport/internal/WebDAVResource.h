#pragma once

#include "remote/transport/RemoteApprovalStoreRecord.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace kestrow::webdav {

// One record as a resource body: strict JSON of the record's type, name and typed fields, the
// id of the write that produced it (so a writer can tell its own version from a later one) and,
// for a record written as part of a batch, the batch that must be committed before readers see
// it.
struct Resource {
    RemoteApprovalStoreRecord record; // changeTag unused here
    QString writeID;
    std::optional<QString> batchID;
};

QByteArray encodeResource(const Resource& resource);
// Accepts only what encodeResource writes (field kinds, key sets, number and base64 forms); a
// resource whose record name is not `expectedName` is refused too.
std::optional<Resource> decodeResource(const QByteArray& body, const QString& expectedName);

// The manifest that makes a batch visible: the names of its records.
QByteArray encodeBatchManifest(const QStringList& recordNames);

// One member of a PROPFIND Depth 1 answer.
struct Member {
    QString name; // the last path segment, percent-decoded
    bool isCollection = false;
    QString etag;
};

// The members of a multistatus answer, the collection itself included; absent when the XML is
// not a multistatus document.
std::optional<QList<Member>> parseMultistatus(const QByteArray& body);

// The request body that asks for each member's type and ETag.
QByteArray propfindBody();

// An ETag as a change tag: the opaque text with its quotes, any W/ prefix removed.
QString changeTagOf(const QByteArray& etag);
bool isWeakETag(const QByteArray& etag);

// Whether `name` is a record name: a lowercase 8-4-4-4-12 UUID text.
bool isRecordName(const QString& name);

} // namespace kestrow::webdav
