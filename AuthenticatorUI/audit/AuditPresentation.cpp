/*
 * Turns the raw words of an audit record into what the screen shows, by lookup alone and with no
 * state that changes. The three command functions read one shared table, and each falls back on
 * its own default when the name is not in it, so an unlisted request still gets a title, a symbol
 * and a colour. The two approval functions compare lower-cased words in separate chains of tests;
 * nothing ties the two together, so a new approval word has to be considered in both.
 */
#include "AuthenticatorUI/audit/AuditPresentation.h"

#include <QHash>

namespace kestrow::audit {

namespace {

// One row of the table. The color is a token name such as "danger", not a colour value, and is
// handed on unresolved.
struct CommandLook {
    QString title;
    QString symbol;
    QString color;
};

// The table is built on the first call and shared from then on; C++ makes the initialisation of a
// local static thread-safe. Keys match exactly, letter case included: "getOTP" is found, "getotp"
// is not and gets the defaults. Because the same hash is returned by reference on every call, an
// iterator from one call may be compared with cend() from another.
const QHash<QString, CommandLook>& commandLooks()
{
    static const QHash<QString, CommandLook> looks{
        {QStringLiteral("getOTP"),
         {QStringLiteral("Read OTP Code"), QStringLiteral("shield.fill"), QStringLiteral("accent")}},
        {QStringLiteral("getPassword"),
         {QStringLiteral("Read Password"), QStringLiteral("key.fill"), QStringLiteral("password")}},
        {QStringLiteral("getAPIKey"),
         {QStringLiteral("Read API Key"), QStringLiteral("key.fill"), QStringLiteral("apiKey")}},
        {QStringLiteral("getCertificate"),
         {QStringLiteral("Read Certificate"), QStringLiteral("checkmark.seal.fill"), QStringLiteral("certificate")}},
        {QStringLiteral("getNote"),
         {QStringLiteral("Read Note"), QStringLiteral("note.text"), QStringLiteral("secureNote")}},
        {QStringLiteral("getSSH"),
         {QStringLiteral("Read SSH Key"), QStringLiteral("terminal.fill"), QStringLiteral("sshKey")}},
        {QStringLiteral("list"),
         {QStringLiteral("List Items"), QStringLiteral("list.bullet"), QStringLiteral("textSecondary")}},
        {QStringLiteral("unlock"),
         {QStringLiteral("Open CLI Session"), QStringLiteral("lock.open.fill"), QStringLiteral("password")}},
        {QStringLiteral("auditVerify"),
         {QStringLiteral("Verify Audit Log"), QStringLiteral("checkmark.shield.fill"),
          QStringLiteral("textSecondary")}},
        {QStringLiteral("exportAccounts"),
         {QStringLiteral("Export Accounts"), QStringLiteral("square.and.arrow.up.fill"), QStringLiteral("accentText")}},
        {QStringLiteral("addPassword"),
         {QStringLiteral("Add Password"), QStringLiteral("key"), QStringLiteral("password")}},
        {QStringLiteral("updatePassword"),
         {QStringLiteral("Update Password"), QStringLiteral("key"), QStringLiteral("password")}},
        {QStringLiteral("deletePassword"),
         {QStringLiteral("Delete Password"), QStringLiteral("trash"), QStringLiteral("danger")}},
        {QStringLiteral("addAPIKey"), {QStringLiteral("Add API Key"), QStringLiteral("key"), QStringLiteral("apiKey")}},
        {QStringLiteral("updateAPIKey"),
         {QStringLiteral("Update API Key"), QStringLiteral("key"), QStringLiteral("apiKey")}},
        {QStringLiteral("deleteAPIKey"),
         {QStringLiteral("Delete API Key"), QStringLiteral("trash"), QStringLiteral("danger")}},
        {QStringLiteral("convertPasswordToAPIKey"),
         {QStringLiteral("Convert Password to API Key"), QStringLiteral("arrow.triangle.2.circlepath"),
          QStringLiteral("apiKey")}},
        {QStringLiteral("addCertificate"),
         {QStringLiteral("Add Certificate"), QStringLiteral("checkmark.seal"), QStringLiteral("certificate")}},
        {QStringLiteral("updateCertificate"),
         {QStringLiteral("Update Certificate"), QStringLiteral("checkmark.seal"), QStringLiteral("certificate")}},
        {QStringLiteral("deleteCertificate"),
         {QStringLiteral("Delete Certificate"), QStringLiteral("trash"), QStringLiteral("danger")}},
        {QStringLiteral("addNote"),
         {QStringLiteral("Add Note"), QStringLiteral("note.text"), QStringLiteral("secureNote")}},
        {QStringLiteral("updateNote"),
         {QStringLiteral("Update Note"), QStringLiteral("note.text"), QStringLiteral("secureNote")}},
        {QStringLiteral("deleteNote"),
         {QStringLiteral("Delete Note"), QStringLiteral("trash"), QStringLiteral("danger")}},
        {QStringLiteral("addSSH"),
         {QStringLiteral("Add SSH Key"), QStringLiteral("terminal"), QStringLiteral("sshKey")}},
        {QStringLiteral("updateSSH"),
         {QStringLiteral("Update SSH Key"), QStringLiteral("terminal"), QStringLiteral("sshKey")}},
        {QStringLiteral("deleteSSH"),
         {QStringLiteral("Delete SSH Key"), QStringLiteral("trash"), QStringLiteral("danger")}},
        {QStringLiteral("sshAgentSign"),
         {QStringLiteral("SSH Agent Sign"), QStringLiteral("signature"), QStringLiteral("sshKey")}},
        {QStringLiteral("ping"),
         {QStringLiteral("Ping"), QStringLiteral("antenna.radiowaves.left.and.right"),
          QStringLiteral("textSecondary")}},
    };
    return looks;
}

// Each word's first letter upper-case and the rest lower-case; the white space stays as written.
QString capitalized(const QString& text)
{
    QString out = text;
    bool wordStart = true;
    // Looping by reference edits the copy in place, one UTF-16 unit at a time, so the length stays
    // the same. "touch ID" becomes "Touch Id"; a hyphen starts no word, so "two-factor" becomes
    // "Two-factor".
    for (QChar& c : out) {
        if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            wordStart = true;
            continue;
        }
        c = wordStart ? c.toUpper() : c.toLower();
        wordStart = false;
    }
    return out;
}

} // namespace

// An unlisted command is its own title, spelled exactly as recorded, so the reader can still tell
// which request it was.
QString commandTitle(const QString& command)
{
    const auto it = commandLooks().constFind(command);
    return it == commandLooks().cend() ? command : it->title;
}

QString commandSymbol(const QString& command)
{
    const auto it = commandLooks().constFind(command);
    return it == commandLooks().cend() ? QStringLiteral("circle.fill") : it->symbol;
}

QString commandColor(const QString& command)
{
    const auto it = commandLooks().constFind(command);
    return it == commandLooks().cend() ? QStringLiteral("textSecondary") : it->color;
}

QString approvalText(const QString& approvedBy)
{
    // The lowered key serves only for matching: "JIT" and "jit" both reach the same branch.
    const QString key = approvedBy.toLower();
    if (key == u"automation")
        return QStringLiteral("Automation");
    // Stored as "biometric"; on this desktop that approval is the login password, asked by PAM.
    if (key == u"biometric")
        return QStringLiteral("Login password");
    if (key == u"session")
        return QStringLiteral("Session");
    if (key == u"jit")
        return QStringLiteral("JIT");
    if (key == u"denied")
        return QStringLiteral("Denied");
    // Unlisted words still show, in one spelling whatever the record's letter case: "OWNER" and
    // "owner" both give "Owner". An empty word stays empty.
    return capitalized(approvedBy);
}

// Matches without regard to letter case, as approvalText() does. "jit" has a text of its own there
// but no branch here, so it shares the neutral token with unlisted words.
QString approvalColor(const QString& approvedBy)
{
    const QString key = approvedBy.toLower();
    if (key == u"automation")
        return QStringLiteral("accentText");
    if (key == u"biometric")
        return QStringLiteral("success");
    if (key == u"session")
        return QStringLiteral("accent");
    if (key == u"denied")
        return QStringLiteral("danger");
    return QStringLiteral("textSecondary");
}

} // namespace kestrow::audit
