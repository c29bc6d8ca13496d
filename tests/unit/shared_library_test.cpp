// Loading a shared library and binding its symbols: failures are error values.
#include <gtest/gtest.h>

#include "platform/shared_library.h"

namespace velto {
namespace {

TEST(SharedLibrary, FailuresAreErrors) {
    auto missing = platform::open_shared_library("libvelto-does-not-exist.so.1", "libnothing");
    ASSERT_FALSE(missing);
    // rfind at position 0 checks that the error starts with the label passed as the second
    // argument, whatever the loader adds after it.
    EXPECT_EQ(missing.error_text().rfind("failed to load libnothing: ", 0), 0u);

    auto libc = platform::open_shared_library("libc.so.6", "libc");
    ASSERT_TRUE(libc);
    int (*present)(int) = nullptr;
    void (*absent)() = nullptr;
    auto bound = platform::SymbolBinder(*libc)
                     .bind("abs", present)
                     .bind("velto_no_such_symbol", absent)
                     .result();
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error_text(), "failed to load libc: missing symbol velto_no_such_symbol");
    // present was bound before the later symbol failed, so abs can still be called through it.
    EXPECT_EQ(present(-3), 3);
}

}  // namespace
}  // namespace velto
