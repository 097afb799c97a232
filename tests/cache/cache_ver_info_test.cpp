// The trailer that identifies the layout of a serialized list: its exact bytes and the comparison.
#include <string.h>

#include <string>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Loaded into the error state before a call, so that a different code afterwards must have been
// set by that call.
constexpr int kUntouchedError = 0x7E57;

// The 32 bytes as the layout sheet gives them, little-endian.
const unsigned char kTrailerBytes[32] = {
    'T',  'a',  'L', 'v', 'O', 'r', 'Y', 'n',  // magic
    0,    0,    0,   0,                        // version 0
    0x70, 0x02, 0,   0,                        // version 624
    2,    0,    0,   0,                        // version 2
    'n',  'Y',  'r', 'O', 'v', 'L', 'a', 'T',  // reverse magic
    0,    0,    0,   0,                        // spare
};

class CacheVerInfoTest : public talvtest::RootedTest {};

TEST_F(CacheVerInfoTest, TheExportedTrailerHoldsTheLayoutBytes) {
    // The sizes are compared first because memcmp below reads 32 bytes from the exported object.
    ASSERT_EQ(sizeof gEncCacheVerInfo, sizeof kTrailerBytes);
    EXPECT_EQ(memcmp(&gEncCacheVerInfo, kTrailerBytes, sizeof kTrailerBytes), 0);
    // The getter hands out the address of the exported object itself, not a copy.
    EXPECT_EQ(TALVEnclosureCacheVerInfoGet(), &gEncCacheVerInfo);
}

TEST_F(CacheVerInfoTest, EqualBytesCompareZeroAnyDifferingByteNonZero) {
    ENC_CACHE_VER_INFO copy;
    memcpy(&copy, kTrailerBytes, sizeof copy);
    EXPECT_EQ(TALVEnclosureCacheVerInfoCmp(&copy), 0) << "a copy elsewhere in memory";
    // One bit is flipped in one byte at a time, from 0 to 31, so the zero and spare bytes must
    // count in the comparison too. Byte 8, for example, goes from 0 to 1.
    for (size_t i = 0; i < sizeof copy; ++i) {
        SCOPED_TRACE(::testing::Message() << "byte " << i);
        unsigned char bytes[sizeof copy];
        memcpy(bytes, kTrailerBytes, sizeof bytes);
        bytes[i] ^= 0x01;
        ENC_CACHE_VER_INFO changed;
        memcpy(&changed, bytes, sizeof changed);
        EXPECT_NE(TALVEnclosureCacheVerInfoCmp(&changed), 0);
    }
}

TEST_F(CacheVerInfoTest, NullArgumentIsLoggedAndSetsBadParameter) {
    TLIBCErrSetEx(kUntouchedError, "test", 1);
    // Null gives 0, the same result as a match, so a caller can tell the two apart only by the
    // error code or the log.
    EXPECT_EQ(TALVEnclosureCacheVerInfoCmp(nullptr), 0);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_STREQ(TLIBCErrorGetFile(), "enclosure_cache_ver_info");
    EXPECT_TRUE(log_contains("<3> enclosure_cache_ver_info:")) << log_text();
    EXPECT_TRUE(log_contains(" Invaild Argument (((void *)0) != pEncCacheVerInfo)=[0]\n")) << log_text();
}

}  // namespace
