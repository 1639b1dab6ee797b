/*
 * Checks that TMemoryStream writes at its position, reads back up to what it holds, shrinks and
 * clears, and that a resize that cannot succeed raises an Exception while leaving size, position
 * and bytes as they were.
 */
#include "base/MemoryStream.h"
#include "base/Exception.h"

#include <gtest/gtest.h>

TEST(MemoryStream, ANegativeSizeRaisesAndLeavesTheStreamAsItWas) {
    TMemoryStream stream;
    const uint8_t bytes[] = {1, 2, 3};
    stream.Write(bytes, 3);
    try {
        // The checks after the catch show that the three bytes written earlier survive the failed
        // resize.
        stream.SetSize(-1);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Out of memory while expanding memory stream");
    }
    ASSERT_EQ(stream.Size(), 3);
    EXPECT_EQ(stream.Position(), 3);
    EXPECT_EQ(stream.Memory()[2], 3);
}

TEST(MemoryStream, WritesAtThePositionAndReadsBack) {
    TMemoryStream stream;
    const uint8_t first[] = {0xF0, 0x7E};
    const uint8_t second[] = {0xF7};
    stream.Write(first, 2);
    stream.Write(second, 1);
    EXPECT_EQ(stream.Size(), 3);
    stream.SetPosition(0);
    uint8_t out[8] = {};
    EXPECT_EQ(stream.Read(out, sizeof out), 3u);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[2], 0xF7);
    // Shrinking below the position, which is 3 after the read, pulls the position back to the new
    // size of 1.
    stream.SetSize(1);
    EXPECT_EQ(stream.Position(), 1);
    stream.Clear();
    EXPECT_EQ(stream.Size(), 0);
}
