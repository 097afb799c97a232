// The read accessors of a record.
#include <string.h>

#include <string>
#include <vector>

#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

// Calls each read accessor on one hand-filled record and checks the return value, what was written
// to the out argument and the last error. The fixture fills that record afresh for each test, so a
// test may change it before a call without touching the others. This constant is loaded as the
// last error before a call: finding it afterwards means the call reported nothing, while
// TLIBC_ERR_BAD_PARAMETER means the call set the error itself. Tables of cases drive the longer
// tests, and the trace text names the case that failed.
constexpr int kUntouchedError = 0x7E57;

class AccessorTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        // GoogleTest calls only the most derived SetUp, so the base preparation has to be invoked
        // here, before the record is filled.
        RootedTest::SetUp();
        info.isInternal = 1;
        info.fanCount = 8;
        info.fanModuleCount = 4;
        info.powerCount = 2;
        info.diskMax = 12;
        info.cacheMax = 2;
        // The record borrows the fixture's own arrays, so cacheMax and widePortNumber must match
        // their length of 2. None of this is heap memory, and the record must not be handed to
        // TALVEnclosureInfoFree.
        info.cacheIds = cache;
        info.widePortNumber = 2;
        info.widePorts = ports;
        info.unique = 0x5000c50012345678ull;
        info.chainId = 3;
        snprintf(info.model, sizeof info.model, "%s", "Talvoryn-U03");
        // The two ports differ in every field, so copying one port twice or swapping them shows up
        // whichever field is compared.
        ports[0] = {3, 0x5001, 1, 2, 1};
        ports[1] = {-1, 0, 0, 1, 0};
    }

    ENCLOSURE_INFO info{};
    int cache[2] = {17, 0};
    WIDE_PORT_INFO ports[2] = {};
};

TEST_F(AccessorTest, CountsAndFlags) {
    struct Case {
        const char *what;
        int (*get)(const ENCLOSURE_INFO *);
        int value;
        int missing;  // the answer for a missing record
    };
    // The fan-module question answers 0 for a missing record where the counts answer -1. Its
    // return value alone therefore cannot tell a missing record from one without modules; only the
    // error does.
    const Case cases[] = {
        {"isInternal", TALVEnclosureIsInternal, 1, -1},         {"fanCount", TALVEnclosureFanCount, 8, -1},
        {"fanModuleCount", TALVEnclosureFanModuleCount, 4, -1}, {"modular fans", TALVEnclosureIsFanModulized, 1, 0},
        {"powerCount", TALVEnclosurePowerCountGet, 2, -1},      {"diskMax", TALVEnclosureMaxDiskGet, 12, -1},
        {"cacheMax", TALVEnclosureMaxCacheGet, 2, -1},          {"widePortNumber", TALVEnclosurePortCountGet, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(c.get(&info), c.value);
        // The valid call comes first, so the sentinel must still be there; the null call after it
        // then has to replace it.
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
        EXPECT_EQ(c.get(nullptr), c.missing);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    // fanCount is still 8 here, so the answer depends on the module count and not on there being
    // fans.
    info.fanModuleCount = 0;
    EXPECT_EQ(TALVEnclosureIsFanModulized(&info), 0);
}

TEST_F(AccessorTest, IdentityAndChain) {
    uint64_t unique = 0;
    EXPECT_EQ(TALVEnclosureUniqueGet(&info, &unique), 0);
    EXPECT_EQ(unique, info.unique);
    // Starting from -1 means the 3 checked below can only have come from the call.
    int chain = -1;
    EXPECT_EQ(TALVEnclosureChainIdGet(&info, &chain), 0);
    EXPECT_EQ(chain, 3);

    // Captureless lambdas convert to plain function pointers, which gives calls with different out
    // types one signature. Each entry receives the valid record and decides itself which argument
    // to replace with null.
    const std::vector<std::pair<const char *, int (*)(const ENCLOSURE_INFO *)>> refused = {
        {"identity without a record",
         [](const ENCLOSURE_INFO *) {
             uint64_t u;
             return TALVEnclosureUniqueGet(nullptr, &u);
         }},
        {"identity without out", [](const ENCLOSURE_INFO *i) { return TALVEnclosureUniqueGet(i, nullptr); }},
        {"chain without a record",
         [](const ENCLOSURE_INFO *) {
             int c;
             return TALVEnclosureChainIdGet(nullptr, &c);
         }},
        {"chain without out", [](const ENCLOSURE_INFO *i) { return TALVEnclosureChainIdGet(i, nullptr); }},
    };
    for (const auto &[what, call] : refused) {
        SCOPED_TRACE(what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(call(&info), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(AccessorTest, ModelText) {
    struct Case {
        const char *what;
        const char *model;
        bool strip;
        int size;
        int rc;
        const char *text;  // buffer afterwards
    };
    // The size counts the terminator: 5 leaves room for the four characters "Talv". The prefix
    // includes its dash and is matched without regard to case, so "Talvoryn-U03" becomes "U03",
    // and cut to size 3 it becomes "U0", while "TalvorynU03" stays whole.
    const Case cases[] = {
        {"whole", "Talvoryn-U03", false, 64, 0, "Talvoryn-U03"},
        {"cut to the buffer", "Talvoryn-U03", false, 5, 0, "Talv"},
        {"size 0 writes nothing", "Talvoryn-U03", false, 0, 0, "untouched"},
        {"negative size refused", "Talvoryn-U03", false, -1, -1, "untouched"},
        {"without the prefix", "Talvoryn-U03", true, 64, 0, "U03"},
        {"prefix in lower case", "talvoryn-u14", true, 64, 0, "u14"},
        {"prefix in mixed case", "TALVORYN-U14", true, 64, 0, "U14"},
        {"no prefix: whole", "AIC 12G-4U60", true, 64, 0, "AIC 12G-4U60"},
        {"the prefix alone", "Talvoryn-", true, 64, 0, ""},
        {"prefix without its dash", "TalvorynU03", true, 64, 0, "TalvorynU03"},
        {"stripped and cut", "Talvoryn-U03", true, 3, 0, "U0"},
        {"stripped, size 0 writes nothing", "Talvoryn-U03", true, 0, 0, "untouched"},
        {"stripped, negative size refused", "Talvoryn-U03", true, -1, -1, "untouched"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        snprintf(info.model, sizeof info.model, "%s", c.model);
        // Refilled for each case, so the word "untouched" survives only when the call wrote
        // nothing, not even a terminator.
        char buf[64] = "untouched";
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        int rc = c.strip ? TALVEnclosureModelWithoutTalvPrefixGet(&info, buf, c.size)
                         : TALVEnclosureModelGet(&info, buf, c.size);
        EXPECT_EQ(rc, c.rc);
        EXPECT_STREQ(buf, c.text);
        // Size 0 counts as success, so the sentinel must survive it; only the negative size is
        // expected to report a bad parameter.
        EXPECT_EQ(TLIBCErrGet(), c.rc == 0 ? kUntouchedError : TLIBC_ERR_BAD_PARAMETER);
    }
    char buf[64];
    for (bool strip : {false, true}) {
        SCOPED_TRACE(strip ? "without the prefix" : "whole");
        // Both getters have the same signature, so one variable can hold either and the null
        // checks are written once.
        auto get = strip ? TALVEnclosureModelWithoutTalvPrefixGet : TALVEnclosureModelGet;
        EXPECT_EQ(get(nullptr, buf, 64), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
        EXPECT_EQ(get(&info, nullptr, 64), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
}

TEST_F(AccessorTest, CacheSlots) {
    // Two entries longer than the record's cache slots, so the -1 values at the end show whether
    // the copy stops at cacheMax.
    int ids[4] = {-1, -1, -1, -1};
    EXPECT_EQ(TALVEnclosureCacheIdEnum(&info, ids, 4), 0);
    // The empty second slot is copied as 0 and not skipped, which keeps positions in the array
    // equal to slot positions.
    EXPECT_EQ(std::vector<int>(ids, ids + 4), (std::vector<int>{17, 0, -1, -1}));

    EXPECT_EQ(TALVEnclosureIsDiskCache(&info, 17), 1);
    EXPECT_EQ(TALVEnclosureIsDiskCache(&info, 18), 0);
    // Disk 0 is no disk, even though the second cache slot is empty.
    EXPECT_EQ(TALVEnclosureIsDiskCache(&info, 0), 0);
    TLIBCErrSetEx(kUntouchedError, "test", 1);
    // Unlike the count accessors, this one answers a plain 0 for a missing record and leaves the
    // error alone.
    EXPECT_EQ(TALVEnclosureIsDiskCache(nullptr, 17), 0);
    EXPECT_EQ(TLIBCErrGet(), kUntouchedError);

    struct Case {
        const char *what;
        bool record, array;
        int length;
        int error;
    };
    const Case refused[] = {
        {"no record", false, true, 4, TLIBC_ERR_BAD_PARAMETER},
        {"no array", true, false, 4, TLIBC_ERR_BAD_PARAMETER},
        {"array shorter than the cache slots", true, true, 1, TLIBC_ERR_BAD_PARAMETER},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        int out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(TALVEnclosureCacheIdEnum(c.record ? &info : nullptr, c.array ? out : nullptr, c.length), -1);
        EXPECT_EQ(TLIBCErrGet(), c.error);
        // A first entry still at -1 shows that the length is checked before anything is copied.
        EXPECT_EQ(out[0], -1);
    }
}

TEST_F(AccessorTest, ARecordWithoutCacheSlots) {
    ENCLOSURE_INFO *plain = nullptr;
    // Model 2 has no cache slots, so its cacheIds stays null and the calls below must not read
    // through it.
    ASSERT_EQ(TALVEnclosureInfoInit(&plain, 2), 0);
    ASSERT_EQ(plain->cacheMax, 0);
    EXPECT_EQ(plain->cacheIds, nullptr);
    int ids[2] = {-1, -1};
    TLIBCErrSetEx(kUntouchedError, "test", 1);
    // The return value is the same -1 as for a bad argument, but the error stays untouched; a
    // caller has to look at the error to tell the two apart.
    EXPECT_EQ(TALVEnclosureCacheIdEnum(plain, ids, 2), -1);
    EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    EXPECT_EQ(ids[0], -1);
    EXPECT_EQ(TALVEnclosureIsDiskCache(plain, 0), 0);
    TALVEnclosureInfoFree(plain);
}

TEST_F(AccessorTest, WidePorts) {
    WIDE_PORT_INFO out[3] = {};
    // The third element lies beyond the record's two ports and acts as a guard: a copy driven by
    // the array length of 3 would overwrite the 42.
    out[2].targetPhyUsage = 42;
    ASSERT_EQ(TALVEnclosureWidePortInfoGet(&info, out, 3), 0);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(::testing::Message() << "port " << i + 1);
        EXPECT_EQ(out[i].targetPhyUsage, ports[i].targetPhyUsage);
        EXPECT_EQ(out[i].targetUnique, ports[i].targetUnique);
        EXPECT_EQ(out[i].targetPortType, ports[i].targetPortType);
        EXPECT_EQ(out[i].encPortType, ports[i].encPortType);
        EXPECT_EQ(out[i].isValid, ports[i].isValid);
    }
    EXPECT_EQ(out[2].targetPhyUsage, 42) << "written past the record's ports";

    TLIBCErrSetEx(kUntouchedError, "test", 1);
    // One element cannot take two ports, so the call is refused.
    EXPECT_EQ(TALVEnclosureWidePortInfoGet(&info, out, 1), -1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    EXPECT_EQ(TALVEnclosureWidePortInfoGet(nullptr, out, 3), -1);
    EXPECT_EQ(TALVEnclosureWidePortInfoGet(&info, nullptr, 3), -1);

    // No ports: nothing to copy, whatever the length.
    info.widePortNumber = 0;
    info.widePorts = nullptr;
    // With zero ports even -5 is accepted, so the port count is what matters here. A length of 3
    // is larger than the one-element array below, which is harmless only because nothing is
    // copied.
    for (int length : {0, -5, 3}) {
        SCOPED_TRACE(::testing::Message() << "length " << length);
        WIDE_PORT_INFO untouched[1] = {};
        untouched[0].targetPhyUsage = 42;
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(TALVEnclosureWidePortInfoGet(&info, untouched, length), 0);
        EXPECT_EQ(untouched[0].targetPhyUsage, 42);
        EXPECT_EQ(TLIBCErrGet(), kUntouchedError);
    }
}

}  // namespace
