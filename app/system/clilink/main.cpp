// kestrow-cli-link install|uninstall: run by pkexec as root to make or remove
// /usr/local/bin/kestrow. The link and its target are fixed here: the target is the tool beside
// this helper (libexec/kestrow of the same installation), so nothing the caller passes beyond
// the one word decides a path.
#include "app/system/clilink/CliLink.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2 || (std::strcmp(argv[1], "install") != 0 && std::strcmp(argv[1], "uninstall") != 0)) {
        std::fputs("usage: kestrow-cli-link install|uninstall\n", stderr);
        return 2;
    }
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) {
        std::fputs("kestrow-cli-link: cannot find its own installation\n", stderr);
        return 1;
    }
    self[length] = '\0';
    std::string tool(self);
    tool = tool.substr(0, tool.rfind('/')) + "/kestrow";
    const std::string link = kestrow::clilink::kSystemLinkPath;
    const kestrow::clilink::Outcome outcome = std::strcmp(argv[1], "install") == 0
                                                  ? kestrow::clilink::installLink(link, tool)
                                                  : kestrow::clilink::removeLink(link, tool);
    if (!outcome.message.empty())
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
    return outcome.status;
}
