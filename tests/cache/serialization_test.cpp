// The serialized list: the block's bytes, the room check, both conversions and a round trip.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "list_builder.h"
#include "talvcore.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using cachetest::make_list;
using cachetest::map_id;
using cachetest::RecordSpec;

// Planted with TLIBCErrSetEx before a call that must fail, so the error read afterwards was set by
// that call and not left by an earlier one. It has to differ from the codes the tests expect.
constexpr int kUntouchedError = 0x7E57;

// Stores a value at a byte offset through memcpy, so the offset needs no alignment. Callers name T
// because it fixes the width: a bare literal 0 would deduce int and fill 4 bytes where a link
// takes 8. A failed bounds assertion returns from this helper only, and the calling test goes on.
template <typename T>
void put(std::vector<unsigned char> &b, size_t off, T v) {
    ASSERT_LE(off + sizeof v, b.size());
    memcpy(b.data() + off, &v, sizeof v);
}
// Reads a value out of raw bytes, aligned or not. There is no bounds check: the caller makes sure
// that sizeof(T) bytes lie behind p.
template <typename T>
T get(const unsigned char *p) {
    T v;
    memcpy(&v, p, sizeof v);
    return v;
}

// Holds the source list of a test. No appliance is built here: the tests make their lists with
// make_list and hand them to list_, which TearDown frees even when an ASSERT ended the test early.
// A second list made inside a test has to be freed by that test.
class SerializationTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        talvtest::make_dirs(path("/run"));
    }
    void TearDown() override {
        TALVEnclosureListFree(list_);
        list_ = nullptr;
        RootedTest::TearDown();
    }
    // Serializes list_ into a buffer of exactly `len` bytes; the result.
    int serialize(std::vector<unsigned char> &buf, size_t len) {
        // Refilled on each call, so a byte the serializer skips, padding included, keeps 0xAA and
        // shows up when the block is compared. The block holds addresses inside buf, so buf must
        // not be resized or reassigned while the block is in use.
        buf.assign(len, 0xAA);
        return TALVEnclosureListSerialization(list_, buf.data(), static_cast<unsigned int>(len));
    }
    ENCLOSURE_LIST *list_ = nullptr;
};

// One record: 12 disks, no cache slots, 2 wide ports, no host adapters, 2 expanders.
RecordSpec worked_record() { return {.unique = 0x5001438012345a3full, .diskMax = 12, .ports = 2, .expanders = 2}; }

// The block is 780 bytes: 24 for the list node, 224 for the record image, 12 * 4 = 48 for disk
// ids, 2 * 32 = 64 for wide ports, 2 * 192 = 384 for expander images, 4 for the ID and 32 for the
// trailer. A change to any of these structures moves the offsets below.
TEST_F(SerializationTest, TheWorkedBlockByteForByte) {
    list_ = make_list({worked_record()});
    ENCLOSURE_INFO *src = list_->info;
    // Set on the source so that the later comparison means something: the expected file bytes for
    // both operations are zero, which unset pointers would give anyway.
    src->diskLedSet = TALVEnclosureSESDiskLedSet;
    src->diskLedSetAll = TALVEnclosureSESDiskLedSetAll;
    map_id(src, 5);

    std::vector<unsigned char> buf;
    // The buffer has exactly the needed size, so this also shows that the room check accepts a
    // block that fits with nothing to spare.
    ASSERT_EQ(serialize(buf, 780), 780) << log_text();
    auto *block = reinterpret_cast<ENCLOSURE_LIST *>(buf.data());
    const unsigned char *base = buf.data();
    // In-process form: the links are addresses inside the block.
    EXPECT_EQ(reinterpret_cast<const unsigned char *>(block->info), base + 24);
    EXPECT_EQ(block->next, nullptr);
    EXPECT_EQ(block->isSerialized, 1);
    // Offsets inside a record count from its image at 24. The image ends at 224, where the disk
    // ids begin; 48 bytes on, at 272, come the wide ports; 64 bytes on, at 336, the expanders, the
    // second of them at 336 + 192 = 528.
    EXPECT_EQ(get<uintptr_t>(base + 24 + 112), reinterpret_cast<uintptr_t>(base + 24 + 224));
    EXPECT_EQ(get<uintptr_t>(base + 24 + 152), reinterpret_cast<uintptr_t>(base + 24 + 272));
    EXPECT_EQ(get<uintptr_t>(base + 24 + 144), reinterpret_cast<uintptr_t>(base + 24 + 336));
    EXPECT_EQ(get<uintptr_t>(base + 24 + 336 + 184), reinterpret_cast<uintptr_t>(base + 24 + 528));
    // Starts at a value that cannot pass, so a call that reports success without storing the ID is
    // caught.
    int id = -1;
    EXPECT_EQ(TALVEnclosureSerializedIdGet(block->info, &id), 0);
    EXPECT_EQ(id, 5);

    // File form, built here from the layout: header, record image, arrays, images, ID, trailer.
    ASSERT_EQ(TALVEnclosureListTransferToWrite(block), 0);
    // Zero is the expectation for each byte not set below, the gaps between fields among them. As
    // the buffer started out as 0xAA, the serializer has to clear those gaps itself.
    std::vector<unsigned char> want(780, 0);
    // In the file form a link is a distance in bytes from the start of the structure that holds
    // it, and 0 means no target. The node's record is 24 bytes on; there is no next node.
    put<uint64_t>(want, 0, 24);
    put<uint64_t>(want, 8, 0);
    put<int>(want, 16, 0);
    put<int>(want, 20, 1);
    const size_t r = 24;
    put<int>(want, r + 0, src->isInternal);
    put<int>(want, r + 4, src->modelId);
    put<int>(want, r + 8, src->fanCount);
    put<int>(want, r + 12, src->fanModuleCount);
    put<int>(want, r + 16, src->powerCount);
    put<int>(want, r + 20, 12);
    put<int>(want, r + 24, 2);
    // The 8-byte value is aligned to 32, which leaves a gap at 28 to 31 after the preceding int;
    // the gap must be zero.
    put<uint64_t>(want, r + 32, src->unique);
    memcpy(want.data() + r + 40, src->model, 64);
    put<int>(want, r + 104, src->powerOffSupported);
    put<int>(want, r + 108, src->expansionUnitFlag);
    put<uint64_t>(want, r + 112, 224);  // disk ids right after the image
    put<uint64_t>(want, r + 128, 0);    // no cache ids
    put<uint64_t>(want, r + 136, 0);    // no host adapters
    put<uint64_t>(want, r + 144, 336);  // expanders after 48 + 64 bytes of arrays
    put<uint64_t>(want, r + 152, 272);  // wide ports after the disk ids
    put<int>(want, r + 160, src->hostId);
    put<int>(want, r + 164, src->chainId);
    put<int>(want, r + 168, src->isPseudo);
    put<int>(want, r + 216, 1);
    // 12 ids of 4 bytes each, from 224 up to the wide ports at 272.
    memcpy(want.data() + r + 224, src->diskIds, 48);
    for (int i = 0; i < 2; ++i) {
        const WIDE_PORT_INFO &p = src->widePorts[i];
        // The two ports begin at 272 and 304 and end at 336. The 4 bytes at o + 4 and at o + 28
        // are not set here and so must be zero.
        const size_t o = r + 272 + 32 * static_cast<size_t>(i);
        put<int>(want, o + 0, p.targetPhyUsage);
        put<uint64_t>(want, o + 8, p.targetUnique);
        put<int>(want, o + 16, p.targetPortType);
        put<int>(want, o + 20, p.encPortType);
        put<int>(want, o + 24, p.isValid);
    }
    size_t o = r + 336;
    // The images lie at 336 and 528 in chain order, and the step past the last one reaches 720,
    // where the ID is stored. The link at o + 184 is left zero here, which is right for the last
    // image; the first one's is filled in further down.
    for (const EXPANDER_INFO *e = src->expanderInfoList; e != nullptr; e = e->next, o += 192) {
        put<int>(want, o + 0, e->isMaster);
        put<uint64_t>(want, o + 8, e->sasAddress);
        memcpy(want.data() + o + 16, e->devNode, 32);
        memcpy(want.data() + o + 48, e->name, 64);
        memcpy(want.data() + o + 112, e->model, 64);
        put<int>(want, o + 176, e->expanderId);
    }
    // The ID directly follows the last image: 24 + 720 = 744, and its 4 bytes end at 748, where
    // the trailer starts without being padded to a multiple of 8.
    put<int>(want, r + 720, 5);
    const unsigned char trailer[32] = {'T', 'a', 'L', 'v', 'O', 'r', 'Y', 'n', 0,   0,   0,   0,   0x70, 0x02, 0, 0,
                                       2,   0,   0,   0,   'n', 'Y', 'r', 'O', 'v', 'L', 'a', 'T', 0,    0,    0, 0};
    memcpy(want.data() + 748, trailer, 32);

    // The first expander image's link says that another image follows, 192 bytes on; the LED
    // operations stay empty: the file holds no address of the writing process.
    put<uint64_t>(want, r + 336 + 184, 192);
    // Compared byte by byte rather than with one memcmp, so a failure gives each differing offset,
    // which can be looked up in the layout above.
    for (size_t i = 0; i < want.size(); ++i) {
        if (buf[i] != want[i]) ADD_FAILURE() << "byte " << i << ": " << int(buf[i]) << ", want " << int(want[i]);
    }
}

// Tries each length from 1 to 779, so the room check is hit within every piece of the block.
// Length 0 is left out because it counts as a bad parameter, not as too little room.
TEST_F(SerializationTest, EveryBufferShortOfTheBlockFailsWithTheRoomErrorAndWritesNoFurther) {
    list_ = make_list({worked_record()});
    std::vector<unsigned char> buf;
    for (size_t len = 1; len < 780; ++len) {
        SCOPED_TRACE(::testing::Message() << "buffer of " << len << " bytes");
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        // The 64 bytes past the stated length are a guard: a write beyond len changes them without
        // leaving the vector. Bytes below len are not examined, so a failed call may leave part of
        // a block there.
        std::vector<unsigned char> room(len + 64, 0xAA);
        EXPECT_EQ(TALVEnclosureListSerialization(list_, room.data(), static_cast<unsigned int>(len)), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BUFFER_TOO_SMALL);
        EXPECT_STREQ(TLIBCErrorGetFile(), "enclosure_list_serialization");
        for (size_t i = len; i < room.size(); ++i) {
            if (room[i] != 0xAA) {
                ADD_FAILURE() << "byte " << i << " written";
                break;
            }
        }
    }
    EXPECT_EQ(serialize(buf, 780), 780);
    EXPECT_EQ(serialize(buf, 4096), 780) << "a larger buffer holds the same block";
}

// Each case must give the bad parameter error and not the room error. The 1024 bytes would hold
// the 780-byte block of a single worked record, so the cases with list_ do not fail for want of
// room.
TEST_F(SerializationTest, BadArgumentsAndANodeWithoutARecord) {
    list_ = make_list({worked_record()});
    std::vector<unsigned char> buf(1024);
    ENCLOSURE_LIST *holey = make_list({worked_record(), worked_record()});
    // Kept so that the record can be put back before the list is freed; with the node's pointer
    // still null, the free could not reach it.
    ENCLOSURE_INFO *second = holey->next->info;
    holey->next->info = nullptr;
    struct Case {
        const char *what;
        const ENCLOSURE_LIST *list;
        void *buf;
        unsigned int len;
    } cases[] = {
        {"no list", nullptr, buf.data(), 1024},
        {"no buffer", list_, nullptr, 1024},
        {"length 0", list_, buf.data(), 0},
        {"a node without a record", holey, buf.data(), 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TLIBCErrSetEx(kUntouchedError, "test", 1);
        EXPECT_EQ(TALVEnclosureListSerialization(c.list, c.buf, c.len), -1);
        EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    }
    holey->next->info = second;
    TALVEnclosureListFree(holey);
}

// An ordinary list is not a serialized block, and converting it would overwrite live pointers with
// distances. The refusal must come before the first change. Two nodes are used so that the next
// link is set and a change to it would show.
TEST_F(SerializationTest, ConversionsRefuseWhatIsNotABlock) {
    list_ = make_list({worked_record(), worked_record()});
    // Shallow copies are enough: the comparison is about the link values themselves, not about
    // what they point to. Only the first node and its record are watched.
    ENCLOSURE_LIST before = *list_;
    ENCLOSURE_INFO recordBefore = *list_->info;
    EXPECT_EQ(TALVEnclosureListTransferToWrite(list_), -1);
    EXPECT_EQ(memcmp(&before, list_, sizeof before), 0) << "the list node changed";
    EXPECT_EQ(memcmp(&recordBefore, list_->info, sizeof recordBefore), 0) << "the record changed";
    EXPECT_EQ(TALVEnclosureListTransferToWrite(nullptr), -1);
    EXPECT_EQ(TALVEnclosureListTransferFromRead(nullptr), -1);
}

// Serializes, converts to the file form, moves the bytes elsewhere and converts back.
TEST_F(SerializationTest, TheFileFormDoesNotDependOnWhereTheBlockLay) {
    // Host adapter and expander chains, LED operations set: two blocks at different addresses
    // give the same file bytes, so publishing the same list twice writes the same file.
    list_ = make_list(
        {{.unique = 0x500605b000a10000ull, .isInternal = 1, .diskMax = 3, .ports = 1, .hbas = 3, .isPseudo = 1},
         {.unique = 0x5001438011112221ull, .diskMax = 5, .ports = 2, .hbas = 2, .expanders = 3}});
    // Both records get the host adapter operations, although the second is not a pseudo enclosure.
    // Reading back must give that one the SES operations, which shows that they are chosen from
    // the record and not carried over.
    for (ENCLOSURE_LIST *n = list_; n != nullptr; n = n->next) {
        n->info->diskLedSet = TALVEnclosureHBADiskLedSet;
        n->info->diskLedSetAll = TALVEnclosureHBADiskLedSetAll;
    }
    std::vector<unsigned char> a, b;
    // Both sizes only need to exceed the block. The two buffers are alive together, so the blocks
    // have different addresses and any address left in the file form would make the bytes differ.
    const int len = serialize(a, 16 * 1024);
    ASSERT_GT(len, 0) << log_text();
    ASSERT_EQ(serialize(b, 32 * 1024), len);
    ASSERT_EQ(TALVEnclosureListTransferToWrite(reinterpret_cast<ENCLOSURE_LIST *>(a.data())), 0);
    ASSERT_EQ(TALVEnclosureListTransferToWrite(reinterpret_cast<ENCLOSURE_LIST *>(b.data())), 0);
    // Limited to len, as the rest of each buffer is fill and the buffers differ in size.
    EXPECT_EQ(0, memcmp(a.data(), b.data(), static_cast<size_t>(len)));
    // 176 and 184 are the places of the two LED operations in the first record's image.
    EXPECT_EQ(get<uint64_t>(a.data() + 24 + 176), 0u);
    EXPECT_EQ(get<uint64_t>(a.data() + 24 + 184), 0u);
    // Read back, the block is a list again with its operations chosen anew.
    auto *block = reinterpret_cast<ENCLOSURE_LIST *>(a.data());
    ASSERT_EQ(TALVEnclosureListTransferFromRead(block), 0);
    int hbas = 0;
    for (const HBA_INFO *h = block->info->HBAInfoList; h != nullptr; h = h->next) ++hbas;
    EXPECT_EQ(hbas, 3);
    int expanders = 0;
    for (const EXPANDER_INFO *e = block->next->info->expanderInfoList; e != nullptr; e = e->next) ++expanders;
    EXPECT_EQ(expanders, 3);
    EXPECT_EQ(block->info->diskLedSet, TALVEnclosureHBADiskLedSet);
    EXPECT_EQ(block->next->info->diskLedSetAll, TALVEnclosureSESDiskLedSetAll);
}

// Covers the shapes that the worked block lacks: several nodes, cache slots, host adapters, and a
// record without disks or ports. The 13 disk ids of the second record take 52 bytes, so what
// follows them begins at 224 + 52 = 276 in its image, not a multiple of 8.
TEST_F(SerializationTest, RoundTripGivesEqualRecordsArraysImagesAndIds) {
    // An odd number of disks puts every piece after the first array off 8-byte alignment.
    list_ = make_list(
        {{.unique = 0x500605b000a10000ull,
          .isInternal = 1,
          .diskMax = 24,
          .cacheMax = 2,
          .ports = 2,
          .hbas = 3,
          .isPseudo = 1},
         {.unique = 0x5001438011112221ull, .diskMax = 13, .cacheMax = 1, .ports = 4, .expanders = 3},
         {.unique = 0x5001438011113331ull, .diskMax = 0, .ports = 0, .expanders = 1, .multipathRole = MULTIPATH_MERGED},
         {.unique = 0x5001438011114441ull, .diskMax = 60, .ports = 3, .hbas = 1, .expanders = 2}},
        1);
    // The merged record's path record is not serialized.
    ENCLOSURE_INFO *merged = list_->next->next->info;
    // The source has a path record attached, so the null pathInfo expected after reading back is a
    // real result. The count itself is kept: pathCount comes back as 1 with no path record behind
    // it.
    merged->pathCount = 1;
    merged->pathInfo[0] =
        cachetest::make_record({.unique = merged->unique, .expanders = 1, .multipathRole = PRIMARY_PATH});
    map_id(list_->next->info, 1);
    map_id(merged, 2);
    map_id(list_->next->next->next->info, 3);
    // The first record is deliberately left unmapped and must come back with 0; the other three
    // carry the IDs mapped above.
    const int wantIds[] = {0, 1, 2, 3};

    std::vector<unsigned char> first;
    const int total = serialize(first, 64 * 1024);
    ASSERT_GT(total, 0);
    ASSERT_EQ(TALVEnclosureListTransferToWrite(reinterpret_cast<ENCLOSURE_LIST *>(first.data())), 0);
    // Copies exactly the reported number of bytes, so a total that is too small would cut the
    // block. The old buffer is still allocated, so the copy lies at another address; it is then
    // overwritten in place, and a link still leading there would find 0xEE instead of the right
    // data.
    std::vector<unsigned char> moved(first.begin(), first.begin() + total);
    first.assign(first.size(), 0xEE);
    auto *block = reinterpret_cast<ENCLOSURE_LIST *>(moved.data());
    ASSERT_EQ(TALVEnclosureListTransferFromRead(block), 0);

    const unsigned char *lo = moved.data();
    const unsigned char *hi = moved.data() + total;
    // Tests the first byte of the target only, against the half-open range from lo to hi. It shows
    // that a link was rebuilt for the new place and leads neither to the source list nor to the
    // old buffer.
    auto inside = [&](const void *p) { return p >= lo && p < hi; };
    const ENCLOSURE_LIST *got = block;
    int index = 0;
    // Source and result are walked in step. The assertion on got stops the test if the result is
    // shorter; the check after the loop that got is null catches a result that is longer.
    for (const ENCLOSURE_LIST *want = list_; want != nullptr; want = want->next, got = got->next, ++index) {
        SCOPED_TRACE(::testing::Message() << "node " << index);
        ASSERT_NE(got, nullptr);
        EXPECT_TRUE(inside(got));
        EXPECT_EQ(got->notReady, 1);
        EXPECT_EQ(got->isSerialized, 1);
        const ENCLOSURE_INFO *a = want->info;
        const ENCLOSURE_INFO *b = got->info;
        ASSERT_TRUE(inside(b));
        EXPECT_EQ(b->isInternal, a->isInternal);
        EXPECT_EQ(b->modelId, a->modelId);
        EXPECT_EQ(b->fanCount, a->fanCount);
        EXPECT_EQ(b->fanModuleCount, a->fanModuleCount);
        EXPECT_EQ(b->powerCount, a->powerCount);
        EXPECT_EQ(b->diskMax, a->diskMax);
        EXPECT_EQ(b->widePortNumber, a->widePortNumber);
        EXPECT_EQ(b->unique, a->unique);
        EXPECT_STREQ(b->model, a->model);
        EXPECT_EQ(b->powerOffSupported, a->powerOffSupported);
        EXPECT_EQ(b->expansionUnitFlag, a->expansionUnitFlag);
        EXPECT_EQ(b->cacheMax, a->cacheMax);
        EXPECT_EQ(b->hostId, a->hostId);
        EXPECT_EQ(b->chainId, a->chainId);
        EXPECT_EQ(b->isPseudo, a->isPseudo);
        EXPECT_EQ(b->multipathRole, a->multipathRole);
        EXPECT_EQ(b->pathCount, a->pathCount);
        EXPECT_EQ(b->pathInfo[0], nullptr);
        EXPECT_EQ(b->pathInfo[1], nullptr);
        EXPECT_EQ(b->isSerialized, 1);
        // The source records have no operations set in this test, so the expected ones follow from
        // isPseudo: host adapter operations for the first record, SES for the other three.
        EXPECT_EQ(b->diskLedSet, a->isPseudo ? TALVEnclosureHBADiskLedSet : TALVEnclosureSESDiskLedSet);
        EXPECT_EQ(b->diskLedSetAll, a->isPseudo ? TALVEnclosureHBADiskLedSetAll : TALVEnclosureSESDiskLedSetAll);
        // A count of zero must give a null pointer, not the address of whatever piece comes next
        // in the block. The third record has no disks and exercises this; the cache ids follow the
        // same rule.
        if (a->diskMax > 0) {
            ASSERT_TRUE(inside(b->diskIds));
            EXPECT_EQ(std::vector<int>(b->diskIds, b->diskIds + b->diskMax),
                      std::vector<int>(a->diskIds, a->diskIds + a->diskMax));
        } else {
            EXPECT_EQ(b->diskIds, nullptr);
        }
        if (a->cacheMax > 0) {
            ASSERT_TRUE(inside(b->cacheIds));
            EXPECT_EQ(std::vector<int>(b->cacheIds, b->cacheIds + b->cacheMax),
                      std::vector<int>(a->cacheIds, a->cacheIds + a->cacheMax));
        } else {
            EXPECT_EQ(b->cacheIds, nullptr);
        }
        for (int i = 0; i < a->widePortNumber; ++i) {
            SCOPED_TRACE(::testing::Message() << "port " << i + 1);
            ASSERT_TRUE(inside(&b->widePorts[i]));
            EXPECT_EQ(b->widePorts[i].targetPhyUsage, a->widePorts[i].targetPhyUsage);
            EXPECT_EQ(b->widePorts[i].targetUnique, a->widePorts[i].targetUnique);
            EXPECT_EQ(b->widePorts[i].targetPortType, a->widePorts[i].targetPortType);
            EXPECT_EQ(b->widePorts[i].encPortType, a->widePorts[i].encPortType);
            EXPECT_EQ(b->widePorts[i].isValid, a->widePorts[i].isValid);
        }
        // The adapters were chained in the source and lie as images in the block, so this checks
        // their order as well as their content. The assertion inside the loop comes before the
        // first use of hb, in case the rebuilt chain is too short.
        const HBA_INFO *hb = b->HBAInfoList;
        for (const HBA_INFO *ha = a->HBAInfoList; ha != nullptr; ha = ha->next, hb = hb->next) {
            ASSERT_NE(hb, nullptr);
            ASSERT_TRUE(inside(hb));
            EXPECT_EQ(hb->hostId, ha->hostId);
            EXPECT_EQ(hb->sasAddress, ha->sasAddress);
            EXPECT_STREQ(hb->name, ha->name);
            EXPECT_EQ(hb->hbaId, ha->hbaId);
        }
        EXPECT_EQ(hb, nullptr) << "the host adapter chain ends at the last image";
        const EXPANDER_INFO *eb = b->expanderInfoList;
        for (const EXPANDER_INFO *ea = a->expanderInfoList; ea != nullptr; ea = ea->next, eb = eb->next) {
            ASSERT_NE(eb, nullptr);
            ASSERT_TRUE(inside(eb));
            EXPECT_EQ(eb->isMaster, ea->isMaster);
            EXPECT_EQ(eb->sasAddress, ea->sasAddress);
            EXPECT_STREQ(eb->devNode, ea->devNode);
            EXPECT_STREQ(eb->name, ea->name);
            EXPECT_STREQ(eb->model, ea->model);
            EXPECT_EQ(eb->expanderId, ea->expanderId);
        }
        EXPECT_EQ(eb, nullptr) << "the expander chain ends at the last image";
        // Reset for each node, so an ID left from the previous one cannot satisfy the check.
        int id = -1;
        EXPECT_EQ(TALVEnclosureSerializedIdGet(b, &id), 0);
        EXPECT_EQ(id, wantIds[index]);
    }
    EXPECT_EQ(got, nullptr);
    // A list made of blocks walks and looks up like any other.
    ENCLOSURE_INFO *found = nullptr;
    // The lookups run on the block itself, whose memory belongs to moved, so found is valid only
    // as long as that vector. The disk id is taken from the source's second record and has to lead
    // to the second record of the block.
    EXPECT_EQ(TALVEnclosureGet(block, &found, 0x5001438011114441ull), 0);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(TALVEnclosureGetByDiskId(block, &found, list_->next->info->diskIds[0]), 0);
    EXPECT_EQ(found->unique, 0x5001438011112221ull);
}

// A missing ID does not fail the serialization: the full 780 bytes are written, a log line names
// the enclosure, and 0 is stored at the ID's place, 720 bytes into the record's part of the block.
TEST_F(SerializationTest, AnEnclosureWithoutAnIdIsSerializedWithIdZero) {
    list_ = make_list({worked_record()});  // nothing mapped
    std::vector<unsigned char> buf;
    ASSERT_EQ(serialize(buf, 780), 780);
    EXPECT_TRUE(log_contains("<3> enclosure_list_serialization:")) << log_text();
    EXPECT_TRUE(log_contains(" TALVSAS: Failed to get enclosure id, it may not be assigned yet 5001438012345a3f"))
        << log_text();
    EXPECT_EQ(get<int>(buf.data() + 24 + 720), 0);
}

}  // namespace
