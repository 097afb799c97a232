// Damaged and hostile key/value and section files: random mutations of real ones (the index
// record, the ID mapping, the settings file), for a bounded number of rounds. Every reader either
// fails or gives a terminated value within its buffer, each section it lists can be read, and a
// write to the damaged file leaves a file the readers take again (AddressSanitizer checks reads).
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "talvcore.h"
#include "talvtest.h"

namespace {

const std::vector<std::string> kSeeds = {
    "[500143802c4d5e7f]\nenclosure_index=2\nprimary_enclosure_name=expander-8:0\n\n"
    "[Faulty_Section]\nfaulty_map=00200\n\n[500143801f2a3b3f]\nenclosure_index=1\n"
    "primary_enclosure_name=expander-6:0\nsecondary_enclosure_name=expander-7:0\n",
    "/dev/sg3=\"1\"\n/dev/sg4=\"1\"\n/dev/sg7=\"2\"\n",
    "sas_enclosure_max=\"4\"\nsupport_multipath=\"yes\"\n# a comment\nunique=\"talvsas\"\n",
};

// Bytes a mutation puts in: the ones the parsers look at, and others.
constexpr char kSpecial[] = "[]=\"\n\r\t #\0\xff";

std::string mutate(std::string s, std::mt19937 &rng) {
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
        const size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        const char c = rng() % 2 ? kSpecial[rng() % (sizeof kSpecial - 1)] : static_cast<char>(rng());
        switch (rng() % 6) {
        case 0:
            if (at < s.size()) s[at] = c;
            break;
        case 1:
            s.insert(at, 1, c);
            break;
        case 2:
            if (at < s.size()) s.erase(at, 1 + rng() % 16);
            break;
        case 3:
            s.resize(at);
            break;
        case 4:
            s.insert(at, std::string(1 + rng() % 9000, rng() % 2 ? 'x' : '\n'));
            break;  // long line, many lines
        default:
            if (!s.empty()) s.insert(at, s.substr(rng() % s.size(), rng() % 64));
            break;
        }
    }
    return s;
}

class FileParsersFuzzTest : public talvtest::RootedTest {
protected:
    void SetUp() override {
        // A sync per round: on a memory file system it costs nothing.
        if (getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
        RootedTest::SetUp();
    }
};

// The value read with a buffer of `size` bytes is terminated inside it, or the read failed.
void check_value(const char *file, const char *key, int size) {
    std::vector<char> buf(static_cast<size_t>(size) + 8, '\x7f');
    const int n = TLIBCFileGetKeyValue(file, key, buf.data(), size, 0);
    if (n <= 0) return;
    ASSERT_LE(n, size);
    EXPECT_EQ(buf[static_cast<size_t>(n) - 1], '\0');
    EXPECT_EQ(strlen(buf.data()) + 1, static_cast<size_t>(n));
    for (size_t i = static_cast<size_t>(size); i < buf.size(); ++i)
        ASSERT_EQ(buf[i], '\x7f') << "written past the buffer";
}

TEST_F(FileParsersFuzzTest, MutatedFilesAreReadWithinBoundsOrRefused) {
    // TALVTEST_FUZZ_SEED and TALVTEST_FUZZ_ROUNDS run other and longer series by hand.
    const char *seedText = getenv("TALVTEST_FUZZ_SEED");
    const char *roundsText = getenv("TALVTEST_FUZZ_ROUNDS");
    std::mt19937 rng(seedText != nullptr ? static_cast<unsigned>(strtoul(seedText, nullptr, 10)) : 20261224u);
    const int rounds = roundsText != nullptr ? atoi(roundsText) : 1500;
    const char *file = "/etc/fuzzed.conf";
    for (int round = 0; round < rounds; ++round) {
        const std::string text = mutate(kSeeds[static_cast<size_t>(round) % kSeeds.size()], rng);
        SCOPED_TRACE(::testing::Message() << "round " << round);
        write_file(file, text);
        for (const char *key : {"enclosure_index", "/dev/sg3", "sas_enclosure_max", "faulty_map", "unique"}) {
            check_value(file, key, 1);
            check_value(file, key, 3);
            check_value(file, key, 64);
        }
        PTLIBC_SZLIST list = nullptr;
        const int count = TLIBCFileEnumSection(file, &list);
        if (count >= 0) {
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(count, list->nItem);
            for (int i = 0; i < count; ++i) {
                const char *name = TLIBCSzListGet(list, i);
                ASSERT_NE(name, nullptr);
                PTLIBC_SZHASH hash = nullptr;
                EXPECT_GT(TLIBCFileGetSection(file, name, &hash), 0) << "listed section " << name << " not found\n"
                                                                     << text;
                TLIBCSzHashFree(hash);
            }
        }
        TLIBCSzListFree(list);
        // A write to the damaged file: refused, or a file the readers take with the new value.
        if (TLIBCFileSetKeyValue(file, "written", "yes", 0) == 0) {
            char buf[8] = {};
            EXPECT_EQ(TLIBCFileGetKeyValue(file, "written", buf, sizeof buf, 0), 4) << read_file(file);
            EXPECT_STREQ(buf, "yes");
        }
        if (::testing::Test::HasFailure()) return;
    }
}

}  // namespace
