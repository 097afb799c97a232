// String lists, string maps and field splitting of the core platform library.
#include <string>
#include <vector>

#include "talvcore.h"
#include "talvtest.h"

namespace {

// Checks the in-memory containers and the splitter through their public calls, with no files
// involved. Calls that may allocate take the address of the caller's pointer, so a null list or
// map can be filled directly, and the test frees the result. The tests compare contents, order and
// result codes, and also that refused calls leave existing content as it was.
std::vector<std::string> items(const TLIBC_SZLIST *l) {
    std::vector<std::string> out;
    // The list must not be null here; tests that start from a null pointer assert that it was
    // allocated first.
    for (int i = 0; i < l->nItem; ++i) out.emplace_back(TLIBCSzListGet(l, i));
    return out;
}

using Strings = std::vector<std::string>;

// Pushes 40 items into a list allocated for 2. A push returns the new item count, hence i + 1.
TEST(SzList, GrowsBeyondItsInitialSizeAndCopiesItems) {
    PTLIBC_SZLIST l = TLIBCSzListAlloc(2);
    ASSERT_NE(l, nullptr);
    Strings expected;
    char text[16];
    for (int i = 0; i < 40; ++i) {
        // The same buffer is reused for each push, so a list that kept the pointer would show the
        // last text in every place.
        snprintf(text, sizeof text, "item%d", i);
        ASSERT_EQ(TLIBCSzListPush(&l, text), i + 1);
        expected.emplace_back(text);
    }
    text[0] = 'X';  // the list holds its own copies
    EXPECT_EQ(items(l), expected);
    // The capacity may exceed the number of items but must never fall below it.
    EXPECT_GE(l->nSize, l->nItem);
    TLIBCSzListFree(l);
}

TEST(SzList, ResultCodes) {
    PTLIBC_SZLIST l = nullptr;
    ASSERT_EQ(TLIBCSzListPush(&l, "a"), 1);  // allocated on first push
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(TLIBCSzListPush(&l, "b"), 2);
    ASSERT_EQ(TLIBCSzListPush(&l, "c"), 3);

    struct Case {
        const char *what;
        int result;
        int expected;
    };
    // The calls run in row order while the table is built, so the error code read after the loop
    // does not tell which row set it.
    const Case cases[] = {
        {"push of NULL text", TLIBCSzListPush(&l, nullptr), -1},
        {"push into NULL list pointer", TLIBCSzListPush(nullptr, "x"), -1},
        {"remove below range", TLIBCSzListRemove(l, -1), -1},
        {"remove past the end", TLIBCSzListRemove(l, 3), -1},
        {"remove from NULL", TLIBCSzListRemove(nullptr, 0), -1},
        {"negative alloc size", TLIBCSzListAlloc(-1) == nullptr ? -1 : 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
    }
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // None of the refused calls changed the list.
    EXPECT_EQ(items(l), (Strings{"a", "b", "c"}));

    EXPECT_EQ(TLIBCSzListGet(l, -1), nullptr);
    // With three items, 3 is the first index outside the list; reading it gives null where
    // removing it gives -1.
    EXPECT_EQ(TLIBCSzListGet(l, 3), nullptr);
    EXPECT_EQ(TLIBCSzListGet(nullptr, 0), nullptr);

    EXPECT_EQ(TLIBCSzListRemove(l, 1), 0);  // keeps the order of the rest
    EXPECT_EQ(items(l), (Strings{"a", "c"}));
    // Removing b moved c down to index 1, so the same index now removes c.
    EXPECT_EQ(TLIBCSzListRemove(l, 1), 0);
    EXPECT_EQ(TLIBCSzListRemove(l, 0), 0);
    EXPECT_EQ(l->nItem, 0);
    TLIBCSzListFree(l);
    // Freeing null is allowed, so callers need no check of their own.
    TLIBCSzListFree(nullptr);
}

TEST(SzHash, SetGetReplaceRemoveEnum) {
    PTLIBC_SZHASH h = TLIBCSzHashAlloc(1);
    ASSERT_NE(h, nullptr);
    // Enough keys to grow past the initial size several times.
    Strings keys;
    char k[16], v[16];
    // Keys go in from key99 down to key0, so insertion order differs from sorted order and the
    // enumeration below can tell them apart. The value counts up instead: key99 gets v0 and key49
    // gets v50.
    for (int i = 0; i < 100; ++i) {
        snprintf(k, sizeof k, "key%d", 99 - i);
        snprintf(v, sizeof v, "v%d", i);
        ASSERT_EQ(TLIBCSzHashSetValue(&h, k, v), 0);
        keys.emplace_back(k);
    }
    EXPECT_STREQ(TLIBCSzHashGetValue(h, "key99"), "v0");
    EXPECT_STREQ(TLIBCSzHashGetValue(h, "key0"), "v99");
    ASSERT_EQ(TLIBCSzHashSetValue(&h, "key50", "changed"), 0);
    EXPECT_STREQ(TLIBCSzHashGetValue(h, "key50"), "changed");

    // The first removal reports 1 and the repeat reports 0, since an absent key is not an error.
    EXPECT_EQ(TLIBCSzHashRemoveKey(h, "key50"), 1);
    EXPECT_EQ(TLIBCSzHashRemoveKey(h, "key50"), 0);
    EXPECT_EQ(TLIBCSzHashGetValue(h, "key50"), nullptr);
    // key50 was inserted at i = 49, because 99 - 49 = 50, so it sits at position 49 of the
    // expected order.
    keys.erase(keys.begin() + 49);
    // Keys after the removed one are still found.
    EXPECT_STREQ(TLIBCSzHashGetValue(h, "key49"), "v50");

    PTLIBC_SZLIST l = TLIBCSzListAlloc(4);
    ASSERT_EQ(TLIBCSzListPush(&l, "stale"), 1);
    // 100 keys less the removed one; changing the value of key50 earlier did not add an entry.
    EXPECT_EQ(TLIBCSzHashEnumKey(h, &l), 99);
    EXPECT_EQ(items(l), keys);  // insertion order, the old content replaced
    TLIBCSzListFree(l);
    TLIBCSzHashFree(h);
}

TEST(SzHash, ResultCodes) {
    PTLIBC_SZHASH h = nullptr;
    ASSERT_EQ(TLIBCSzHashSetValue(&h, "a", "1"), 0);  // allocated on first set
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(TLIBCSzHashSetValue(&h, "empty", ""), 0);
    PTLIBC_SZLIST none = nullptr;
    PTLIBC_SZHASH empty = TLIBCSzHashAlloc(0);

    struct Case {
        const char *what;
        int result;
        int expected;
    };
    // The calls run in row order as the table is built. Removal treats a null map or key like an
    // absent key and returns 0, while setting and enumerating report -1 for null arguments.
    const Case cases[] = {
        {"set NULL key", TLIBCSzHashSetValue(&h, nullptr, "x"), -1},
        {"set NULL value", TLIBCSzHashSetValue(&h, "x", nullptr), -1},
        {"set into NULL pointer", TLIBCSzHashSetValue(nullptr, "x", "y"), -1},
        {"remove absent key", TLIBCSzHashRemoveKey(h, "zz"), 0},
        {"remove from NULL", TLIBCSzHashRemoveKey(nullptr, "a"), 0},
        {"remove NULL key", TLIBCSzHashRemoveKey(h, nullptr), 0},
        {"enum of NULL map", TLIBCSzHashEnumKey(nullptr, &none), -1},
        {"enum into NULL pointer", TLIBCSzHashEnumKey(h, nullptr), -1},
        {"enum of an empty map", TLIBCSzHashEnumKey(empty, &none), 0},
        {"negative alloc size", TLIBCSzHashAlloc(-5) == nullptr ? -1 : 0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.result, c.expected);
    }
    // An empty value is returned as an empty string and an absent key as null, so the two stay
    // distinct.
    EXPECT_STREQ(TLIBCSzHashGetValue(h, "empty"), "");
    // The set of x with a null value was refused and must not have left the key behind.
    EXPECT_EQ(TLIBCSzHashGetValue(h, "x"), nullptr);
    EXPECT_EQ(TLIBCSzHashGetValue(nullptr, "a"), nullptr);
    EXPECT_EQ(TLIBCSzHashGetValue(h, nullptr), nullptr);
    ASSERT_NE(none, nullptr);  // the empty enumeration allocated the list
    EXPECT_EQ(none->nItem, 0);
    TLIBCSzListFree(none);
    TLIBCSzHashFree(empty);
    TLIBCSzHashFree(h);
    TLIBCSzHashFree(nullptr);
}

// The result is the number of fields, one more than the number of separators found: "a::b:" has
// three colons and gives four fields, two of them empty. Empty text therefore still gives one
// empty field.
TEST(StrSep, Fields) {
    struct Case {
        const char *what;
        const char *text;
        const char *sep;
        Strings fields;
    };
    const Case cases[] = {
        {"disk path", "/sys/devices/x/6:0:1:0/block:sas3", ":", {"/sys/devices/x/6", "0", "1", "0/block", "sas3"}},
        {"no separator", "sas3", ":", {"sas3"}},
        {"empty fields kept", "a::b:", ":", {"a", "", "b", ""}},
        {"empty text", "", ":", {""}},
        {"any of several separators", "a,b;c", ",;", {"a", "b", "c"}},
        {"no separator characters", "a:b", "", {"a:b"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from null also shows that the splitter allocates the list.
        PTLIBC_SZLIST l = nullptr;
        EXPECT_EQ(TLIBCStrSep(c.text, c.sep, &l), static_cast<int>(c.fields.size()));
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(items(l), c.fields);
        TLIBCSzListFree(l);
    }
}

TEST(StrSep, AppendsToTheCallersListAndRefusesBadArguments) {
    PTLIBC_SZLIST l = TLIBCSzListAlloc(1);
    ASSERT_EQ(TLIBCSzListPush(&l, "first"), 1);
    // Returns the number of fields added, 2, and not the list's new length, 3.
    EXPECT_EQ(TLIBCStrSep("x:y", ":", &l), 2);
    EXPECT_EQ(items(l), (Strings{"first", "x", "y"}));
    // The checks accept any result below 1, since a valid split yields at least one field.
    EXPECT_LT(TLIBCStrSep(nullptr, ":", &l), 1);
    EXPECT_LT(TLIBCStrSep("a", nullptr, &l), 1);
    EXPECT_LT(TLIBCStrSep("a", ":", nullptr), 1);
    EXPECT_EQ(TLIBCErrGet(), TLIBC_ERR_BAD_PARAMETER);
    // The refused calls added nothing to the list.
    EXPECT_EQ(l->nItem, 3);
    TLIBCSzListFree(l);
}

}  // namespace
