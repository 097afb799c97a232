// The allocation fault point reaches allocations made inside the platform library.
#include "alloc.h"
#include "talvcore.h"
#include "talvtest.h"

namespace {

TEST(AllocFault, ArmedFaultReachesPlatformAllocations) {
    talv::testing::fail_allocation(1);
    PTLIBC_SZLIST list = TLIBCSzListAlloc(8);
    long attempted = talv::testing::allocations_attempted();
    talv::testing::fail_allocation(0);
    EXPECT_EQ(list, nullptr);
    EXPECT_GE(attempted, 1) << "the platform's allocations are not counted";

    list = TLIBCSzListAlloc(8);
    ASSERT_NE(list, nullptr);
    talv::testing::fail_allocation(2);  // the list survives its first copy, not the second
    EXPECT_GE(TLIBCSzListPush(&list, "a"), 0);
    EXPECT_LT(TLIBCSzListPush(&list, "b"), 0);
    talv::testing::fail_allocation(0);
    EXPECT_EQ(list->nItem, 1);
    TLIBCSzListFree(list);
}

}  // namespace
