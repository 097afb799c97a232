// Damaged and hostile blocks for the reader of list files: random mutations of valid blocks, for
// a bounded number of rounds and time. A block is either refused or yields a list whose every
// link, array, image and text lies inside the bytes read (AddressSanitizer checks the reads).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "cache/list_block.h"
#include "list_builder.h"
#include "state_paths.h"
#include "talvsas.h"
#include "talvtest.h"

namespace {

using cachetest::make_list;
using cachetest::RecordSpec;

// Valid blocks in the file form: one record, and a mixed list of four.
std::vector<std::vector<unsigned char>> seeds() {
    // The mixed list varies what a record carries: the third one has expanders but sets no disks,
    // ports or adapters, so the corpus covers absent arrays as well as filled ones.
    const std::vector<std::vector<RecordSpec>> lists = {
        {{.unique = 0x5001438012345a3full, .diskMax = 12, .ports = 2, .expanders = 2}},
        {{.unique = 0x500605b000a10000ull,
          .isInternal = 1,
          .diskMax = 24,
          .cacheMax = 2,
          .ports = 2,
          .hbas = 3,
          .isPseudo = 1},
         {.unique = 0x5001438011112221ull, .diskMax = 13, .cacheMax = 1, .ports = 4, .expanders = 3},
         {.unique = 0x5001438011113331ull, .expanders = 1},
         {.unique = 0x5001438011114441ull, .diskMax = 60, .ports = 3, .hbas = 1, .expanders = 2}},
    };
    std::vector<std::vector<unsigned char>> out;
    for (const auto &specs : lists) {
        ENCLOSURE_LIST *list = make_list(specs);
        // The length is computed first and the serializer must return exactly that number; a
        // difference between the two makes the seed invalid. The source list can be freed straight
        // after, since the buffer no longer needs it.
        std::vector<unsigned char> buf(talv::cache::serialized_length(list));
        const int n = TALVEnclosureListSerialization(list, buf.data(), static_cast<unsigned int>(buf.size()));
        TALVEnclosureListFree(list);
        if (n != static_cast<int>(buf.size()) ||
            TALVEnclosureListTransferToWrite(reinterpret_cast<ENCLOSURE_LIST *>(buf.data())) != 0) {
            ADD_FAILURE() << "seed not built";
            // The failed seed is left out, so the corpus comes back shorter and the tests must
            // check its size before indexing into it.
            continue;
        }
        out.push_back(buf);
    }
    return out;
}

// Walks a converted list, touching every byte that a user of the list may read.
size_t walk(const ENCLOSURE_LIST *list, const unsigned char *lo, const unsigned char *hi) {
    // `hi` is one past the last byte, so an object that ends exactly at the end of the block still
    // counts as inside.
    auto inside = [&](const void *p, size_t n) {
        const auto *b = static_cast<const unsigned char *>(p);
        return b >= lo && b + n <= hi;
    };
    // Summing gives the reads a use; the total itself has no meaning.
    size_t touched = 0;
    for (const ENCLOSURE_LIST *n = list; n != nullptr; n = n->next) {
        EXPECT_TRUE(inside(n, sizeof *n)) << (const unsigned char *)n - lo << " of " << hi - lo;
        const ENCLOSURE_INFO *r = n->info;
        // A node without a record is acceptable and is stepped over.
        if (r == nullptr) continue;
        EXPECT_TRUE(inside(r, sizeof *r));
        touched += strlen(r->model);
        // The arrays have no `inside` check of their own. Reading every element up to the record's
        // count is the test: a count too large for the block runs off the allocation and the
        // sanitizer reports it. A null array is allowed whatever the count says.
        for (int i = 0; r->diskIds != nullptr && i < r->diskMax; ++i) touched += static_cast<size_t>(r->diskIds[i] & 1);
        for (int i = 0; r->cacheIds != nullptr && i < r->cacheMax; ++i)
            touched += static_cast<size_t>(r->cacheIds[i] & 1);
        for (int i = 0; r->widePorts != nullptr && i < r->widePortNumber; ++i) {
            touched += static_cast<size_t>(r->widePorts[i].targetUnique & 1);
        }
        for (const HBA_INFO *h = r->HBAInfoList; h != nullptr; h = h->next) {
            EXPECT_TRUE(inside(h, sizeof *h));
            // Here `strlen` is the check that the text is terminated before the block ends.
            touched += strlen(h->name);
        }
        for (const EXPANDER_INFO *e = r->expanderInfoList; e != nullptr; e = e->next) {
            EXPECT_TRUE(inside(e, sizeof *e));
            touched += strlen(e->devNode) + strlen(e->name) + strlen(e->model);
        }
        int id = 0;
        EXPECT_EQ(TALVEnclosureSerializedIdGet(r, &id), 0);
        touched += static_cast<size_t>(id & 1);
    }
    return touched;
}

// Applies one random kind of damage in place; two of the kinds change the block's length. The
// block must hold at least 32 bytes, or the unsigned subtraction below wraps.
void mutate(std::vector<unsigned char> &b, std::mt19937 &rng) {
    const size_t body = b.size() - 32;  // the trailer stays intact, or the reader re-enumerates
    // The widest slot written below is 8 bytes, and `body - width + 1` would wrap for a smaller
    // body.
    if (body < 8) return;
    // Gives an index from 0 to n - 1, and 0 for an empty range.
    auto pick = [&](size_t n) { return n == 0 ? 0 : std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    // Mostly edges where a count or offset check can go wrong: zero, the limits of signed and
    // unsigned 32-bit values, all bits set, and `body` itself, the first offset past the node
    // blocks.
    const uint64_t interesting[] = {0,          1,          4,
                                    24,         224,        0x7fffffff,
                                    0x80000000, 0xffffffff, 0xffffffffffffffffull,
                                    body,       body - 24,  static_cast<uint64_t>(rng())};
    switch (pick(5)) {
    case 0:  // flip a few bits
        for (size_t i = 0, n = 1 + pick(8); i < n; ++i) b[pick(body)] ^= static_cast<unsigned char>(1u << pick(8));
        break;
    case 1: {  // an interesting value in a field-sized slot
        const uint64_t v = interesting[pick(sizeof interesting / sizeof interesting[0])];
        const size_t width = pick(2) == 0 ? 4 : 8;
        // Rounded down to a multiple of 4, which can only move the slot towards the start, so it
        // still fits. With a body of 100 and width 8 the pick is 0 to 92; 91 becomes 88, and 92
        // ends exactly at 100.
        const size_t at = pick(body - width + 1) & ~size_t{3};
        memcpy(b.data() + at, &v, width);
        break;
    }
    case 2: {  // cut the node blocks short
        // At least one byte goes and the trailer moves up behind what is kept. A 500-byte block
        // has a body of 468; keeping 100 leaves 132 bytes. Keeping 0 leaves the trailer alone.
        const size_t keep = pick(body);
        b.erase(b.begin() + static_cast<long>(keep), b.begin() + static_cast<long>(body));
        break;
    }
    case 3: {  // repeat a chunk
        const size_t at = pick(body), n = 1 + pick(300);
        // Copied out first, because a vector may not insert a range of its own elements. The chunk
        // stops at the trailer: with a body of 468, `at` 400 and `n` 300 it is 68 bytes long.
        std::vector<unsigned char> chunk(b.begin() + static_cast<long>(at),
                                         b.begin() + static_cast<long>(std::min(body, at + n)));
        b.insert(b.begin() + static_cast<long>(at), chunk.begin(), chunk.end());
        break;
    }
    default: {  // overwrite a stretch with random bytes
        const size_t at = pick(body), n = 1 + pick(64);
        for (size_t i = at; i < std::min(body, at + n); ++i) b[i] = static_cast<unsigned char>(rng());
        break;
    }
    }
}

TEST(BlockReaderFuzzTest, MutatedBlocksAreRefusedOrReadInsideTheirBytes) {
    const auto corpus = seeds();
    ASSERT_EQ(corpus.size(), 2u);
    for (const auto &seed : corpus) {
        // The reader converts the block in place, so it gets a copy and the corpus stays in file
        // form for the rounds below.
        std::vector<unsigned char> copy = seed;
        ASSERT_EQ(talv::cache::transfer_from_read(copy.data(), copy.size()), 0) << "a valid seed is read";
    }
    // A fixed seed repeats the same sequence on every run. The generator carries over between
    // rounds, so a failing round is reached again only by running those before it.
    std::mt19937 rng(20261224);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    long rounds = 0, accepted = 0;
    for (; rounds < 50000 && std::chrono::steady_clock::now() < until; ++rounds) {
        std::vector<unsigned char> b = corpus[static_cast<size_t>(rounds) % corpus.size()];
        // One to three mutations are stacked. The size test stops the stacking once a cut has left
        // nothing but the trailer.
        for (int i = 0, n = 1 + static_cast<int>(rng() % 3); i < n && b.size() > 32; ++i) mutate(b, rng);
        // An allocation of exactly the bytes read, so a read past them is caught.
        auto *block = static_cast<unsigned char *>(malloc(b.size()));
        ASSERT_NE(block, nullptr);
        memcpy(block, b.data(), b.size());
        if (talv::cache::transfer_from_read(block, b.size()) == 0) {
            ++accepted;
            walk(reinterpret_cast<ENCLOSURE_LIST *>(block), block, block + b.size());
            TALVEnclosureListFree(reinterpret_cast<ENCLOSURE_LIST *>(block));  // one block, one free
        } else {
            // The check reads only: a block refused part way through is not left half converted.
            EXPECT_EQ(memcmp(block, b.data(), b.size()), 0) << "a refused block was changed";
            free(block);
        }
        // Stops at the first bad round, so its number is reported once and not buried under later
        // failures.
        if (::testing::Test::HasFailure()) {
            ADD_FAILURE() << "round " << rounds;
            break;
        }
    }
    // The time limit may end the loop early; too few rounds would prove little.
    EXPECT_GT(rounds, 1000);
    EXPECT_GT(accepted, 0) << "no mutation kept a block readable (e.g. a changed disk ID)";
    // At least one block must have been refused, or the reader is not checking anything.
    EXPECT_LT(accepted, rounds);
}

class BlockFileFuzzTest : public talvtest::RootedTest {};

// Takes the same damage through the public file reader, one mutation a round, to cover its result,
// its output pointer and its logging.
TEST_F(BlockFileFuzzTest, MutatedFilesAreRefusedWithTheirLogLineOrRead) {
    const auto corpus = seeds();
    ASSERT_FALSE(corpus.empty());
    std::mt19937 rng(7);
    int refused = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<unsigned char> b = corpus[static_cast<size_t>(round) % corpus.size()];
        mutate(b, rng);
        write_file(TALV_PATH_SNAPSHOT, std::string(b.begin(), b.end()));
        ENCLOSURE_LIST *list = nullptr;
        if (TALVEnclosureListGetFromFile(&list, TALV_PATH_SNAPSHOT) == 0) {
            ASSERT_NE(list, nullptr);
            // Shows that the list came from the file and not from a fresh enumeration.
            EXPECT_EQ(list->isSerialized, 1);
            TALVEnclosureListFree(list);
        } else {
            // After a refusal the caller has nothing to free.
            EXPECT_EQ(list, nullptr);
            ++refused;
        }
    }
    // Without a refusal the log checks below would have no line to find. They look at the log of
    // the whole run, not at each round.
    EXPECT_GT(refused, 0);
    EXPECT_TRUE(log_contains("<3> enclosure_list_get_from_file:")) << log_text();
    EXPECT_TRUE(log_contains(" TALVSAS: failed to transfer list info from read buffer"));
}

}  // namespace
