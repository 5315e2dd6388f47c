#pragma once
// What an emulator gets wrong that the processor it stands in for does not, so that a test of
// that behaviour can say so and skip rather than fail.

#include <gtest/gtest.h>

// True where getsockopt(SO_ERROR) hands back the build machine's error number untranslated:
// qemu-user 7.2 on MIPS gives 111 for a refused connect where a MIPS kernel gives 146
// (ECONNREFUSED there). Probed once, with a connect to a closed loopback port; always false on
// other processors.
bool so_error_untranslated();

// Skips the calling test, with a line saying why, where the refusal of a connect cannot be
// told from its error number.
#define SKIP_WHERE_SO_ERROR_IS_UNTRANSLATED()                                                 \
    do {                                                                                      \
        if (so_error_untranslated())                                                          \
            GTEST_SKIP() << "qemu-user hands back getsockopt(SO_ERROR) untranslated on MIPS " \
                            "(111 where a MIPS kernel gives 146): a refusal cannot be told";  \
    } while (false)
