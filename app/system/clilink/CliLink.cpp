/*
 * Creates and removes a symlink to a tool without touching anything else found at that path. Both
 * operations first classify what is there by comparing fully resolved paths, and act only if the
 * place is free or the link already leads to the tool. System call failures become status 1 with
 * the errno text.
 */
#include "app/system/clilink/CliLink.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace kestrow::clilink {

namespace {

std::optional<std::string> resolved(const std::string& path)
{
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer) == nullptr)
        return std::nullopt;
    return std::string(buffer);
}

// "/usr/local/bin/kestrow" gives "/usr/local/bin", while "/usr" gives "/" rather than an empty
// string.
std::string parentOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Recurses upwards to the nearest existing ancestor, then creates the missing levels on the way
// back down.
bool makeDirectories(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    if (!makeDirectories(parentOf(path)))
        return false;
    // EEXIST is accepted because another process may create the directory between the stat and
    // this call.
    return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

Outcome failure(const std::string& what)
{
    return {1, what + ": " + std::strerror(errno)};
}

// Nothing there (false), our own link (true), or the refusal naming what is there.
std::optional<Outcome> refusalFor(const std::string& link, const std::string& tool, bool& isOurs)
{
    isOurs = false;
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and report a dangling link as nothing
    // there.
    if (::lstat(link.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISLNK(st.st_mode))
        return Outcome{1, link + " is not a symlink; it was left as it is."};
    const std::optional<std::string> target = resolved(link);
    const std::optional<std::string> ours = resolved(tool);
    // Both sides must resolve, so a dangling link is refused, as is any link when the tool itself
    // is gone.
    if (target && ours && *target == *ours) {
        isOurs = true;
        return std::nullopt;
    }
    return Outcome{1, link + " links to another program, not to this Kestrow installation; it was left as it is."};
}

} // namespace

Outcome installLink(const std::string& link, const std::string& tool)
{
    if (tool.empty() || tool.front() != '/' || !resolved(tool))
        return {1, "The Kestrow command-line tool is missing: " + tool};
    bool isOurs = false;
    if (std::optional<Outcome> refused = refusalFor(link, tool, isOurs))
        return *refused;
    if (!makeDirectories(parentOf(link)))
        return failure("Cannot create " + parentOf(link));
    // A new link beside the old one, renamed over it: the command never goes missing meanwhile.
    const std::string staging = link + ".kestrow-new-" + std::to_string(::getpid());
    ::unlink(staging.c_str());
    if (::symlink(tool.c_str(), staging.c_str()) != 0)
        return failure("Cannot link " + link);
    if (::rename(staging.c_str(), link.c_str()) != 0) {
        // The message is built before the cleanup, whose unlink could overwrite errno.
        const Outcome outcome = failure("Cannot link " + link);
        ::unlink(staging.c_str());
        return outcome;
    }
    return {0, {}};
}

Outcome removeLink(const std::string& link, const std::string& tool)
{
    bool isOurs = false;
    if (std::optional<Outcome> refused = refusalFor(link, tool, isOurs))
        return *refused;
    // With no refusal, isOurs being false means the path was empty, which falls through to
    // success.
    if (isOurs && ::unlink(link.c_str()) != 0)
        return failure("Cannot remove " + link);
    return {0, {}};
}

} // namespace kestrow::clilink
