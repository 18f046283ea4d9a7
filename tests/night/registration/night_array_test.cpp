// Shared arrays: growth, sharing on assignment, private storage on reserve,
// insertion paths, release by the last holder, failure without change.
#include <gtest/gtest.h>

#include <vector>

#include "night/registration/night_array.h"
#include "support/fixtures.h"

TEST(NightArray, GrowthSharingAndRelease) {
  NightArray<i32> a = NightArray_Empty<i32>();
  std::vector<i32> caps;
  for (i32 i = 0; i < 17; ++i) {
    ASSERT_TRUE(NightArray_PushBack(&a, i));
    if (caps.empty() || caps.back() != a.capacity) caps.push_back(a.capacity);
  }
  EXPECT_EQ(caps, (std::vector<i32>{4, 8, 16, 32}));
  NightArray<i32> b = NightArray_Empty<i32>();
  ASSERT_TRUE(NightArray_Assign(&b, &a));
  EXPECT_EQ(b.pData, a.pData);
  EXPECT_EQ(*a.pRefCount, 2u);
  // Appending to a sharer that is not full writes into the shared storage;
  // the other holder's size does not change.
  ASSERT_TRUE(NightArray_PushBack(&b, 99));
  EXPECT_EQ(a.pData[17], 99);
  EXPECT_EQ(a.size, 17);
  // Reserve on a shared array gives it private storage even when the
  // capacity would do; the other sharer keeps the old block alone.
  const i32* old = a.pData;
  ASSERT_TRUE(NightArray_Reserve(&b, 4));
  EXPECT_NE(b.pData, old);
  EXPECT_EQ(*a.pRefCount, 1u);
  EXPECT_EQ(*b.pRefCount, 1u);
  EXPECT_EQ(b.size, 18);
  EXPECT_EQ(b.capacity, 18);
  EXPECT_EQ(b.pData[17], 99);
  // Unshared with room: nothing happens.
  const i32* own = b.pData;
  ASSERT_TRUE(NightArray_Reserve(&b, 10));
  EXPECT_EQ(b.pData, own);
  NightArray_Release(&a);
  EXPECT_EQ(a.pData, nullptr);
  EXPECT_EQ(a.pRefCount, nullptr);
  EXPECT_EQ(b.pData[0], 0);  // still alive for b
  NightArray_Release(&b);
}

TEST(NightArray, InsertInPlaceOnlyWithSpareRoom) {
  NightArray<f64> a = NightArray_Empty<f64>();
  ASSERT_TRUE(NightArray_ReserveDoubles(&a, 6));
  const f64 first[] = {1, 2, 3, 4};
  ASSERT_EQ(NightArray_InsertDoubles(&a, 0, first, first + 4), 0);
  const f64 mid[] = {7, 8};
  // capacity 6 == size 4 + 2: reallocates (the in-place path needs more).
  const f64* before = a.pData;
  ASSERT_EQ(NightArray_InsertDoubles(&a, 1, mid, mid + 2), 1);
  EXPECT_NE(a.pData, before);
  EXPECT_EQ(a.capacity, 12);
  EXPECT_EQ(std::vector<f64>(a.pData, a.pData + a.size), (std::vector<f64>{1, 7, 8, 2, 3, 4}));
  before = a.pData;
  ASSERT_EQ(NightArray_InsertDoubles(&a, 6, mid, mid + 1), 6);  // room: in place
  EXPECT_EQ(a.pData, before);
  EXPECT_EQ(NightArray_InsertDoubles(&a, 2, mid, mid), 2);  // empty range: nothing
  EXPECT_EQ(a.size, 7);
  NightArray_Release(&a);
}

TEST(NightArray, ResizeKeepsSharedStorageUntilItGrows) {
  NightArray<NightKeyPoint> a = NightArray_Empty<NightKeyPoint>();
  ASSERT_TRUE(NightArray_Resize(&a, 3));
  EXPECT_EQ(a.pData[2].angle, -1.0f);
  EXPECT_EQ(a.pData[2].classId, -1);
  NightArray<NightKeyPoint> b = NightArray_Empty<NightKeyPoint>();
  ASSERT_TRUE(NightArray_AssignKeyPoints(&b, &a));
  ASSERT_TRUE(NightArray_Resize(&b, 2));  // shrinking a sharer: same block
  EXPECT_EQ(b.pData, a.pData);
  ASSERT_TRUE(NightArray_Resize(&b, 9));  // growing: private block
  EXPECT_NE(b.pData, a.pData);
  EXPECT_EQ(b.capacity, 9);
  NightArray_Release(&a);
  NightArray_Release(&b);
}

// Arrays of arrays share their inner arrays on copy and release them with
// the last outer reference.
TEST(NightArray, ListsOfLists) {
  NightArray<NightArray<NightPoint2f>> rows = NightArray_Empty<NightArray<NightPoint2f>>();
  ASSERT_TRUE(NightArray_ReservePointRows(&rows, 3));
  ASSERT_TRUE(NightArray_Resize(&rows, 3));
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k <= r; ++k) ASSERT_TRUE(NightArray_PushBack(&rows.pData[r], NightPoint2f{f32(r), f32(k)}));
  NightArray<NightArray<NightPoint2f>> copy = NightArray_Empty<NightArray<NightPoint2f>>();
  ASSERT_TRUE(NightArray_Assign(&copy, &rows));
  ASSERT_TRUE(NightArray_Reserve(&copy, 8));  // private outer block, inner arrays shared
  EXPECT_EQ(copy.pData[2].pData, rows.pData[2].pData);
  EXPECT_EQ(*rows.pData[2].pRefCount, 2u);
  NightArray_ReleasePointRows(&rows);
  EXPECT_EQ(*copy.pData[2].pRefCount, 1u);
  EXPECT_EQ(copy.pData[2].pData[2].y, 2.0f);
  NightArray_ClearPointRows(&copy);
  EXPECT_EQ(copy.size, 0);
  NightArray_ReleasePointRows(&copy);
}

// Running out of memory leaves every array as it was (and nothing leaks).
TEST(NightArray, FailuresChangeNothing) {
  NightArray<NightPoint2f> a = NightArray_Empty<NightPoint2f>();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(NightArray_PushBack(&a, NightPoint2f{f32(i), 0}));
  for (long nth : {1L, 2L}) {
    vltest::AllocFailure fail(nth);
    EXPECT_FALSE(NightArray_PushBack(&a, NightPoint2f{9, 9}));
  }
  EXPECT_EQ(a.size, 4);
  EXPECT_EQ(a.capacity, 4);
  const NightPoint2f more[] = {{5, 5}, {6, 6}};
  {
    vltest::AllocFailure fail(1);
    EXPECT_EQ(NightArray_InsertPoints(&a, 1, more, more + 2), -1);
  }
  EXPECT_EQ(a.size, 4);
  EXPECT_EQ(a.pData[1].x, 1.0f);
  NightArray<NightArray<NightPoint2f>> rows = NightArray_Empty<NightArray<NightPoint2f>>();
  {
    vltest::AllocFailure fail(1);
    EXPECT_FALSE(NightArray_ReservePointRows(&rows, 2));
  }
  EXPECT_EQ(rows.pData, nullptr);
  NightArray_Release(&a);
}
