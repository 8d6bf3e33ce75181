#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <optional>

// Hides the values that follow a password-, token- or key-like name in recorded command lines and
// argument vectors, so no history, screen or export ever holds them. Applied when an event is
// built and again when a line written by an agent hook is read, so whatever a hook wrote is
// redacted the same way before anyone sees it. Redacting a redacted text changes nothing.
//
// What is hidden:
//  - `NAME=value` when NAME is sensitive (`--api-key=…`, `GITHUB_TOKEN=…`, `MYSQL_PWD=…`);
//  - the argument after a sensitive long option (`--password x`, `--key x`, `--token x`), or
//    after a single-dash option that is `-p` or sensitive (`-p x`, `-passin pass:x`);
//  - the password of `user:password` after `-u`, `--user` and `--proxy-user`;
//  - header values of `Authorization:`, `Proxy-Authorization:`, `Cookie:`, `Set-Cookie:` and
//    of sensitive header names (`X-Api-Key:`), in one argument or split over several;
//  - the user information of a URL (`https://user:password@host`, `https://token@host`);
//  - in a command line, a quoted value with spaces counts as one argument.
namespace kestrow::AgentCommandRedaction {

inline constexpr QStringView kRedacted = u"[REDACTED]";

// Whether a name is sensitive: its form trimmed of "-", "_", quotes and spaces, lower-cased, with
// "_" as "-", contains a secret marker ("password", "token", "api-key", …) or has a word (between
// non-alphanumerics) that is one ("pass", "key", "pwd", "pat", "auth", …).
bool isSensitiveName(QStringView name);

// Whether texts are cut to their limits: when an event is built they are; when a stored line is
// read again they are not (what was stored stays whole, and a second redaction of a redacted
// text changes nothing, even where a redaction made it longer).
enum class Limits { applied, none };

// Each argument trimmed, stripped of control characters and cut to 4096 user-perceived
// characters (an empty one stays as the empty text), then redacted. Same length as the input.
QStringList redactedArguments(const QStringList& arguments, Limits limits = Limits::applied);
// What redaction made of single arguments, kept by a caller that redacts the same words again
// and again (a read of a history, where most argument vectors differ in one word only): a few
// slots, each compared whole with the argument and what stood before it, so every vector comes
// out as it does redacted alone.
class WordMemo final {
public:
    WordMemo();
    ~WordMemo();
    WordMemo(const WordMemo&) = delete;
    WordMemo& operator=(const WordMemo&) = delete;

    struct Slots;
    // Made at the first use.
    Slots& table();

private:
    std::unique_ptr<Slots> m_slots;
};
QStringList redactedArguments(const QStringList& arguments, Limits limits, WordMemo& memo);
// The same with every argument put through every rule, including the words that cannot hold a
// secret or hide the next argument, which redactedArguments passes over: what it must always give.
QStringList redactedArgumentsInFull(const QStringList& arguments, Limits limits = Limits::applied);

// The line trimmed, stripped of control characters and cut to 8192 user-perceived characters,
// split into arguments at white space outside quotes, redacted as arguments and joined with
// single spaces. Absent when nothing is left of the line.
std::optional<QString> redactedCommand(const std::optional<QString>& command, Limits limits = Limits::applied);

// The redaction of a command line read back (limits not applied) that is exactly `arguments`
// joined by single spaces, each of printable ASCII without blanks, quotes or backslashes: such a
// line splits into those very arguments, so its redaction is theirs (`redactedArguments`, what
// redactedArguments gave for them) joined. None for any other line, which redactedCommand reads.
std::optional<QString> redactedCommandOfArguments(const QString& command, const QStringList& arguments,
                                                  const QStringList& redactedArguments);

// A command line's arguments: split at Unicode white space outside single and double quotes (a
// backslash outside single quotes keeps the next character in the argument); quotes stay in
// the text; an unterminated quote runs to the end.
QStringList splitCommandLine(QStringView line);

// An argument vector as one command line that splitCommandLine gives back: arguments with white
// space, quotes or backslashes (and empty ones) in single quotes, so a value with a space is
// never split from the option that hides it.
QString joinedCommandLine(const QStringList& arguments);

} // namespace kestrow::AgentCommandRedaction
