#include "app/windows/WindowChromeConfigurator.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrow {
namespace {

TEST(WindowChrome, ConfiguresOncePerWindowAndMinimumSize)
{
    WindowChromeConfigurator chrome;
    chrome.configureIfNeeded(nullptr, {1180, 620}); // not in a window yet: nothing
    EXPECT_EQ(chrome.applications(), 0);

    auto window = std::make_unique<QWindow>();
    chrome.configureIfNeeded(window.get(), {1180, 620});
    chrome.configureIfNeeded(window.get(), {1180, 620});
    EXPECT_EQ(chrome.applications(), 1);
    EXPECT_EQ(window->minimumSize(), QSize(1180, 620));
    EXPECT_EQ(window->requestedFormat().alphaBufferSize(), 8);

    chrome.configureIfNeeded(window.get(), {560, 620}); // another size: applied again
    EXPECT_EQ(chrome.applications(), 2);
    EXPECT_EQ(window->minimumSize(), QSize(560, 620));

    // A closed window replaced by a new one is configured afresh.
    window = std::make_unique<QWindow>();
    chrome.configureIfNeeded(window.get(), {560, 620});
    EXPECT_EQ(chrome.applications(), 3);
    EXPECT_EQ(window->minimumSize(), QSize(560, 620));
}

} // namespace
} // namespace kestrow
