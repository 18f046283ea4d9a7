// Image list: owned copies (compared with OpenCV ROI copies), order and links
// after pops at both ends, failed pushes leaving the list as it was, every
// block released.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "hdr/hdr_image.h"
#include "hdr/hdr_imagelist.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/mem_arena.h"

namespace {

// Pushes frames onto a doubly linked list and pops them again, checking contents, links and memory
// after each stage. Luma and Chroma clone a frame's planes into tightly packed matrices, so frames
// with different pitches can be compared pixel by pixel. CheckLinks walks the list itself. The
// tests start from a zeroed list, and because every list call gets the arena's handle, the arena's
// used count shows whether pops, clears and failed pushes gave back what they took.
cv::Mat Luma(const ImageFrame* f) {
  return cv::Mat(f->iHeight, f->iWidth, CV_8UC1, f->pu8Plane[0], size_t(f->iPitch[0])).clone();
}
// The second plane has half the rows but the full width in bytes, since two chroma bytes sit side
// by side for each pair of columns. The halving drops a remainder, so the frame height should be
// even.
cv::Mat Chroma(const ImageFrame* f) {
  return cv::Mat(f->iHeight / 2, f->iWidth, CV_8UC1, f->pu8Plane[1], size_t(f->iPitch[1])).clone();
}

// The walk goes forward while prev trails one entry behind, so each back link is checked against
// the entry just left. At the end prev is the last entry visited and must be the tail; on an empty
// list both are null.
void CheckLinks(const HdrImageList& l) {
  u32 n = 0;
  const HdrImageListEntry* prev = nullptr;
  for (const HdrImageListEntry* e = l.head; e; e = e->next) {
    EXPECT_EQ(e->prev, prev);
    prev = e;
    ++n;
  }
  EXPECT_EQ(prev, l.tail);
  EXPECT_EQ(n, l.count);
}

TEST(HdrImageList, PushPopKeepsOrderAndCopies) {
  vltest::MemArena arena;
  HdrImageList list{};
  vltest::OwnedFrame frames[3] = {vltest::MakeFrame(0x802, 20, 12, 1), vltest::MakeFrame(0x802, 20, 12, 2),
                                  vltest::MakeFrame(0x802, 20, 12, 3)};
  const std::vector<u8> extra = vltest::RandomBytes(20 * 12, 9);
  // Only the middle push carries extra bytes. One pop at each end then leaves exactly that entry,
  // with tags 1 and 10, to be checked in full.
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(HdrImageList_PushClone(&list, &frames[i].frame, i == 1 ? extra.data() : nullptr, i, 10 * i, arena.h()),
              HDRIMG_OK);
  CheckLinks(list);
  ASSERT_EQ(list.count, 3u);
  EXPECT_EQ(list.head->tagA, 0);
  EXPECT_EQ(list.tail->tagB, 20);
  EXPECT_EQ(HdrImageList_PopFront(&list, arena.h()), 0);
  EXPECT_EQ(HdrImageList_PopBack(&list, arena.h()), 0);
  // These two are fatal assertions because the lines below dereference head.
  ASSERT_EQ(list.count, 1u);
  ASSERT_EQ(list.head, list.tail);
  EXPECT_EQ(list.head->prev, nullptr);
  EXPECT_EQ(list.head->next, nullptr);
  const HdrImageListEntry* e = list.head;
  EXPECT_EQ(e->tagA, 1);
  EXPECT_EQ(e->tagB, 10);
  EXPECT_EQ(cv::norm(Luma(e->image), Luma(&frames[1].frame), cv::NORM_INF), 0);
  EXPECT_EQ(cv::norm(Chroma(e->image), Chroma(&frames[1].frame), cv::NORM_INF), 0);
  ASSERT_NE(e->extra, nullptr);
  EXPECT_EQ(std::vector<u8>(e->extra, e->extra + extra.size()), extra);
  EXPECT_NE(e->image->pu8Plane[0], frames[1].frame.pu8Plane[0]) << "a copy, not the caller's planes";
  EXPECT_EQ(HdrImageList_PopFront(&list, arena.h()), 0);
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(arena.Used(), 0u);
  // Pops on an empty (or null) list change nothing.
  EXPECT_EQ(HdrImageList_PopFront(&list, arena.h()), 0);
  EXPECT_EQ(HdrImageList_PopBack(&list, arena.h()), 0);
  EXPECT_EQ(HdrImageList_PopBack(nullptr, arena.h()), 0);
  HdrImageList_Clear(nullptr, arena.h());
  EXPECT_EQ(list.count, 0u);
}

TEST(HdrImageList, CropCopiesTheRectangleAndTheWholeExtra) {
  vltest::MemArena arena;
  HdrImageList list{};
  vltest::OwnedFrame f = vltest::MakeFrame(0x802, 24, 16, 4);
  const std::vector<u8> extra = vltest::RandomBytes(24 * 16, 5);
  // The fields are left, top, right and bottom, the last two exclusive: 18 - 4 gives width 14 and
  // 12 - 2 gives height 10.
  const IntRect rect{4, 2, 18, 12};
  ASSERT_EQ(HdrImageList_PushCrop(&list, &f.frame, extra.data(), &rect, 7, 8, arena.h()), HDRIMG_OK);
  const ImageFrame* img = list.tail->image;
  EXPECT_EQ(img->iWidth, 14);
  EXPECT_EQ(img->iHeight, 10);
  const cv::Mat luma = Luma(&f.frame), chroma = Chroma(&f.frame);
  EXPECT_EQ(cv::norm(Luma(img), luma(cv::Rect(4, 2, 14, 10)), cv::NORM_INF), 0);
  // Vertically the rectangle halves for chroma, from top 2 and height 10 to 1 and 5. Horizontally
  // it keeps x 4 and width 14, because the plane is as wide in bytes as luma.
  EXPECT_EQ(cv::norm(Chroma(img), chroma(cv::Rect(4, 1, 14, 5)), cv::NORM_INF), 0);
  EXPECT_EQ(std::vector<u8>(list.tail->extra, list.tail->extra + extra.size()), extra) << "full source size";
  const size_t used = arena.Used();
  // In turn: a right edge of 25 on a 24-wide frame, a negative left edge, and left equal to right,
  // which is empty.
  for (const IntRect& bad : {IntRect{4, 2, 25, 12}, IntRect{-1, 0, 4, 4}, IntRect{5, 5, 5, 9}}) {
    EXPECT_EQ(HdrImageList_PushCrop(&list, &f.frame, extra.data(), &bad, 0, 0, arena.h()), HDRIMG_ERR_ARG);
    EXPECT_EQ(list.count, 1u);
    EXPECT_EQ(arena.Used(), used);
  }
  EXPECT_EQ(HdrImageList_PushClone(nullptr, &f.frame, nullptr, 0, 0, arena.h()), HDRIMG_ERR_ARG);
  HdrImageList_Clear(&list, arena.h());
  EXPECT_EQ(list.count, 0u);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(arena.Used(), 0u);
}

TEST(HdrImageList, FailedPushLeavesTheListAsItWas) {
  vltest::MemArena arena;
  HdrImageList list{};
  vltest::OwnedFrame f = vltest::MakeFrame(0x701, 10, 8, 6);
  const std::vector<u8> extra(80, 3);
  ASSERT_EQ(HdrImageList_PushClone(&list, &f.frame, nullptr, 1, 1, arena.h()), HDRIMG_OK);
  const HdrImageList before = list;
  const size_t used = arena.Used();
  int failures = 0;
  // Each round fails a later allocation until a push gets through. Four failures mean the fifth
  // round succeeds, so the bound of 10 only stops a loop that would never end.
  for (long nth = 1; nth <= 10; ++nth) {
    i32 rc;
    {
      vltest::AllocFailure fail(nth);
      rc = HdrImageList_PushClone(&list, &f.frame, extra.data(), 2, 2, arena.h());
    }
    if (rc == HDRIMG_OK) break;
    EXPECT_EQ(rc, HDRIMG_ERR_NOMEM) << nth;
    EXPECT_EQ(list.count, before.count);
    EXPECT_EQ(list.head, before.head);
    EXPECT_EQ(list.tail, before.tail);
    // Catches an entry that was linked behind the tail before a later allocation failed.
    EXPECT_EQ(list.tail->next, nullptr);
    EXPECT_EQ(arena.Used(), used) << nth;
    ++failures;
  }
  EXPECT_EQ(failures, 4) << "entry, descriptor, planes, extra";
  EXPECT_EQ(list.count, 2u);
  CheckLinks(list);
  vltest::OwnedFrame odd = vltest::MakeFrame(0x701, 10, 8, 6);
  odd.frame.uPixFmt = 0x999;
  EXPECT_EQ(HdrImageList_PushClone(&list, &odd.frame, nullptr, 0, 0, arena.h()), HDRIMG_ERR_FORMAT);
  EXPECT_EQ(list.count, 2u);
  HdrImageList_Clear(&list, arena.h());
  EXPECT_EQ(arena.Used(), 0u);
}

}  // namespace
