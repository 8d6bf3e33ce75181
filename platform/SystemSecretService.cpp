// glib's headers name a struct member `signals`, which Qt defines as a macro.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include "platform/SystemSecretService.h"

#include "platform/Crypto.h"

#include <QtGlobal>

#include <functional>

namespace kestrow {

namespace {

using Starter = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

// How long a cancelled call may take to come back before it is abandoned.
constexpr std::chrono::milliseconds kCancelGrace{2'000};

const SecretSchema* masterKeySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "app.kestrow.KeychainMasterKey";
        value.flags = SECRET_SCHEMA_NONE;
        value.attributes[0].name = "store";
        value.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return value;
    }();
    return &schema;
}

struct Pending {
    bool done = false;
    GAsyncResult* result = nullptr;
};

void onReady(GObject*, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
    pending->done = true;
}

gboolean raiseFlag(gpointer flag)
{
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
}

// Iterates `context` until the call completes or `limit` passes.
void iterateFor(GMainContext* context, const Pending& pending, std::chrono::milliseconds limit)
{
    bool expired = false;
    GSource* timer = g_timeout_source_new(guint(limit.count()));
    g_source_set_callback(timer, raiseFlag, &expired, nullptr);
    g_source_attach(timer, context);
    while (!pending.done && !expired)
        g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
}

// Runs one asynchronous libsecret call on a private main context and waits for it at most
// `timeout`; then it is cancelled. The result is owned by the caller; nullptr when the call never
// came back (its bookkeeping is then left allocated, since a late callback may still touch it).
GAsyncResult* runBounded(std::chrono::milliseconds timeout, const Starter& start)
{
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GCancellable* cancellable = g_cancellable_new();
    auto* pending = new Pending;

    start(cancellable, onReady, pending);
    iterateFor(context, *pending, timeout);
    if (!pending->done) {
        g_cancellable_cancel(cancellable);
        iterateFor(context, *pending, kCancelGrace);
    }

    g_main_context_pop_thread_default(context);
    GAsyncResult* result = nullptr;
    if (pending->done) {
        result = pending->result;
        delete pending;
    }
    g_object_unref(cancellable);
    g_main_context_unref(context);
    return result;
}

GHashTable* attributesFor(const QByteArray& storeId)
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("store"), const_cast<char*>(storeId.constData()));
    return attributes;
}

SecretServiceErrorCode codeFor(const GError* error)
{
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            return SecretServiceErrorCode::absent;
        case G_DBUS_ERROR_UNKNOWN_OBJECT:
        case G_DBUS_ERROR_UNKNOWN_METHOD:
            // The alias "default" points at a collection that does not exist.
            return SecretServiceErrorCode::noDefaultCollection;
        default:
            return SecretServiceErrorCode::notAnswering;
        }
    }
    if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT)
        return SecretServiceErrorCode::noDefaultCollection;
    if (error->domain == G_IO_ERROR || (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED))
        return SecretServiceErrorCode::notAnswering;
    return SecretServiceErrorCode::refused;
}

// An absent service, a missing collection, a locked or slow one and a refusal are told apart:
// only the first lets a new store keep its key elsewhere.
[[noreturn]] void throwFor(GError* error)
{
    const QString detail = QString::fromUtf8(error->message);
    const SecretServiceErrorCode code = codeFor(error);
    g_error_free(error);
    // The fixed text names the cause and what to do; the service's own words follow.
    throw SecretServiceError(code, detail);
}

// Without a session bus, libsecret would try to autolaunch one and fail with a message about
// X11; say what is missing instead, without trying.
void requireSessionBus()
{
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && g_file_test((runtime + "/bus").constData(), G_FILE_TEST_EXISTS))
        return;
    throw SecretServiceError(SecretServiceErrorCode::absent,
                             QStringLiteral("there is no D-Bus session bus (DBUS_SESSION_BUS_ADDRESS is unset "
                                            "and $XDG_RUNTIME_DIR/bus does not exist)"));
}

[[noreturn]] void throwTimedOut(std::chrono::milliseconds timeout)
{
    throw SecretServiceError(SecretServiceErrorCode::notAnswering,
                             QStringLiteral("no answer within %1 ms").arg(timeout.count()));
}

} // namespace

SystemSecretService::SystemSecretService(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

void SystemSecretService::store(const QString& storeId, const QByteArray& secret)
{
    requireSessionBus();
    const QByteArray id = storeId.toUtf8();
    QByteArray text = secret.toBase64();
    GHashTable* attributes = attributesFor(id);
    GAsyncResult* result =
        runBounded(m_timeout, [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            // libsecret copies the attributes and the secret before this returns.
            secret_password_storev(masterKeySchema(), attributes, SECRET_COLLECTION_DEFAULT,
                                   "Kestrow keychain master key", text.constData(), cancellable, ready, data);
        });
    crypto::secureWipe(text);
    g_hash_table_unref(attributes);
    if (!result)
        throwTimedOut(m_timeout);
    GError* error = nullptr;
    secret_password_store_finish(result, &error);
    g_object_unref(result);
    if (error)
        throwFor(error);
}

std::optional<QByteArray> SystemSecretService::lookup(const QString& storeId)
{
    requireSessionBus();
    const QByteArray id = storeId.toUtf8();
    GHashTable* attributes = attributesFor(id);
    GAsyncResult* result =
        runBounded(m_timeout, [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            secret_password_lookupv(masterKeySchema(), attributes, cancellable, ready, data);
        });
    g_hash_table_unref(attributes);
    if (!result)
        throwTimedOut(m_timeout);
    GError* error = nullptr;
    gchar* password = secret_password_lookup_finish(result, &error);
    g_object_unref(result);
    if (error)
        throwFor(error);
    if (!password)
        return std::nullopt;
    QByteArray text(password);
    secret_password_free(password);
    // A value that is not base64 decodes to nothing, which the caller sees as a wrong key.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    crypto::secureWipe(text);
    return decoded ? *decoded : QByteArray();
}

void SystemSecretService::clear(const QString& storeId)
{
    requireSessionBus();
    const QByteArray id = storeId.toUtf8();
    GHashTable* attributes = attributesFor(id);
    GAsyncResult* result =
        runBounded(m_timeout, [&](GCancellable* cancellable, GAsyncReadyCallback ready, gpointer data) {
            secret_password_clearv(masterKeySchema(), attributes, cancellable, ready, data);
        });
    g_hash_table_unref(attributes);
    if (!result)
        throwTimedOut(m_timeout);
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);
    g_object_unref(result);
    if (error)
        throwFor(error);
}

} // namespace kestrow
