/*
 * Checks that plain ASCII passes through the Shift-JIS conversion unchanged.
 */
#include "sjis.h"

#include <gtest/gtest.h>

TEST(Sjis, ConvertsAsciiUnchanged) { EXPECT_EQ(gamelib::sjis_to_utf8("loop3.mp3"), "loop3.mp3"); }
