// The floor under every run of the tool: a program that links Qt Core, as the tool does, and
// does nothing else but print one number through it. Each run maps and relocates Qt Core and
// what Qt Core loads (ICU, GLib, PCRE2, zstd, ...) before main.
#include <QString>

#include <cstdio>

int main(int argc, char**)
{
    const QString number = QString::number(argc * 7);
    std::puts(qPrintable(number));
    return 0;
}
