// The keychain database is a file of the user's, so its rows may hold anything another process
// of the user wrote there. Each input rewrites the one stored row (its sealed value, or its
// accessibility, synchronizable or namespace column) and reads the item back through the store:
// the read never crashes, and it answers the stored secret only when the row is the one written,
// byte for byte; any other value never opens. The database is the store's in-memory form, so an
// input costs no disk write.
#include "platform/Keychain.h"
#include "platform/SqliteKeychain.h"

#include <QByteArray>

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace kestrow;

namespace {

const KeychainItemIdentity kIdentity{QStringLiteral("com.kestrow.vault"), QStringLiteral("password-1"), QString(),
                                     false, KeychainNamespace::file};
const QByteArray kSecret = QByteArrayLiteral("correct horse battery staple");

struct Store {
    std::unique_ptr<SqliteKeychain> keychain;
    sqlite3* db = nullptr;
    QByteArray sealed;

    Store()
    {
        const QString name = QStringLiteral("fuzz-keychain-rows");
        SqliteKeychain::Options options;
        options.inMemory = true;
        keychain = std::make_unique<SqliteKeychain>(name, options);
        if (keychain->add(KeychainItem{kIdentity, KeychainAccessibility::whenUnlocked, kSecret}) != errSecSuccess)
            std::abort();
        if (sqlite3_open_v2(SqliteKeychain::memoryDatabaseUri(name).constData(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
            std::abort();
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM items", -1, &statement, nullptr);
        if (sqlite3_step(statement) != SQLITE_ROW)
            std::abort();
        sealed =
            QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, 0)), sqlite3_column_bytes(statement, 0));
        sqlite3_finalize(statement);
    }

    void run(const char* sql, const QByteArray* blob, std::int64_t number)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            std::abort();
        if (blob)
            sqlite3_bind_blob(statement, 1, blob->constData(), int(blob->size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_int64(statement, 1, number);
        sqlite3_step(statement); // a STRICT column may refuse the value; that row stays as it was
        sqlite3_finalize(statement);
    }

    void restore()
    {
        run("UPDATE items SET value = ?1", &sealed, 0);
        run("UPDATE items SET accessible = 0, synchronizable = 0, keychain = ?1", nullptr,
            std::int64_t(KeychainNamespace::file));
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Store store;
    if (size == 0)
        return 0;
    const QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    std::int64_t number = 0;
    for (const char c : rest.first(std::min<qsizetype>(rest.size(), 8)))
        number = (number << 8) | std::uint8_t(c);
    bool sameValue = true;
    switch (data[0] % 4) {
    case 0:
        store.run("UPDATE items SET value = ?1", &rest, 0);
        sameValue = rest == store.sealed;
        break;
    case 1:
        store.run("UPDATE items SET accessible = ?1", nullptr, number);
        break;
    case 2:
        store.run("UPDATE items SET synchronizable = ?1", nullptr, number);
        break;
    default:
        store.run("UPDATE items SET keychain = ?1", nullptr, number);
        break;
    }
    for (const auto& query :
         {KeychainQuery::exactly(kIdentity),
          KeychainQuery{kIdentity.service, std::nullopt, std::nullopt, true, KeychainNamespace::file}}) {
        const KeychainCopyResult result =
            store.keychain->copyMatching(query, KeychainReturn{true, true}, KeychainMatchLimit::all);
        if (result.status == errSecSuccess) {
            for (const auto& match : result.matches)
                if (match.data && (!sameValue || *match.data != kSecret))
                    std::abort();
        }
    }
    store.restore();
    return 0;
}
