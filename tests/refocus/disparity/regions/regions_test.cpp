/*
 * Tests how face, head and subject rectangles enter the refocus state and how they are turned and
 * enlarged there. Import cuts the face list, scales, clamps and sorts it, folds face codes and
 * links faces to subjects; Rotate then turns the stored rectangles and codes in place. Lists holds
 * the input arrays, and State and Frame supply the sizes, since no pixels are involved. Expected
 * coordinates are small enough to check by hand.
 */
#include <gtest/gtest.h>

#include <vector>

#include "refocus/disparity/refocus_regions.h"

namespace {

struct Lists {
  std::vector<IntRect> faces, heads, subjects;
  std::vector<i32> faceCodes, headValues, subjectValues;
  // The result points into the vectors of this object, so it is valid until one of them is
  // resized. Counts come from the rectangles, so each value list needs at least as many entries.
  RefocusRegionInput Input(i32 angle = 0) {
    RefocusRegionInput in{};
    in.angle = angle;
    in.faces = {faces.data(), faceCodes.data(), static_cast<i32>(faces.size())};
    in.heads = {heads.data(), headValues.data(), static_cast<i32>(heads.size())};
    in.subjects = {subjects.data(), subjectValues.data(), static_cast<i32>(subjects.size())};
    return in;
  }
};

RefocusDispState State(i32 W, i32 H) {
  RefocusDispState s{};
  s.workWidth = W;
  s.workHeight = H;
  return s;
}

ImageFrame Frame(i32 w, i32 h) {
  ImageFrame f{};
  f.uPixFmt = PIXFMT_NV21;
  f.iWidth = w;
  f.iHeight = h;
  return f;
}

bool Same(const IntRect& a, const IntRect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(Regions, ImportCutsScalesFoldsAndSorts) {
  Lists l;
  for (int i = 0; i < 20; ++i) {
    // Face i is 10 + 2 * i wide, so area grows with the index and sorting reverses the list. Faces
    // 16 to 19 are the largest, yet they are dropped, because the cut to 16 comes before the sort.
    l.faces.push_back({20 * i, 0, 20 * i + 10 + 2 * i, 10});
    l.faceCodes.push_back(i % 14);  // 0..13
  }
  RefocusDispState s = State(1000, 1000);
  const ImageFrame f = Frame(2000, 2000);
  const RefocusRegionInput in = l.Input();
  ASSERT_EQ(RefocusRegions_Import(&s, &f, &in, 0.5f), VL_OK);
  ASSERT_EQ(s.faceCount, 16);
  // The first 16 input faces, largest first; face i is (10i, 0, 11i + 5, 5) after scaling.
  for (int k = 0; k < 16; ++k) {
    // Slot 0 holds face 15: {300, 0, 340, 10} becomes {150, 0, 170, 5} at scale 0.5.
    const int i = 15 - k;
    EXPECT_EQ(s.faceRects[k].left, 10 * i);
    EXPECT_EQ(s.faceRects[k].right, 11 * i + 5);
    EXPECT_EQ(s.faceRects[k].bottom, 5);
    const int code = i % 14;
    // Codes 1 to 12 fold onto 1 to 4, for example 5 to 1 and 7 to 2. Codes 0 and 13 lie outside
    // the table and pass through.
    const int fold[12] = {1, 2, 3, 4, 1, 2, 2, 4, 4, 3, 3, 1};
    const int folded = code >= 1 && code <= 12 ? fold[code - 1] : code;
    EXPECT_EQ(s.faceCodes[k], folded) << i;
  }
}

TEST(Regions, RectanglesAreClampedToTheFrameAndTheWorkingSize) {
  Lists l;
  l.faces = {{-40, -20, 100, 90}, {-50, -50, -10, -10}};
  l.faceCodes = {1, 1};
  l.heads = {{900, 700, 1300, 1000}};
  l.headValues = {7};
  l.subjects = {{-10, 5, 2000, 900}};
  l.subjectValues = {3};
  RefocusDispState s = State(500, 375);
  const ImageFrame f = Frame(1000, 750);
  const RefocusRegionInput in = l.Input();
  ASSERT_EQ(RefocusRegions_Import(&s, &f, &in, 0.5f), VL_OK);
  EXPECT_TRUE(Same(s.faceRects[0], IntRect{0, 0, 50, 45}));
  // A face wholly outside the frame shrinks to an empty rectangle and sorts last.
  EXPECT_EQ(RefocusRegions_Area(s.faceRects[1]), 0);
  EXPECT_TRUE(Same(s.headRects[0], IntRect{450, 350, 500, 375}));
  EXPECT_EQ(s.headValues[0], 7);
  // The top edge shows the rounding: 5 * 0.5 = 2.5 becomes 3.
  EXPECT_TRUE(Same(s.subjectRects[0], IntRect{0, 3, 500, 375}));
}

TEST(Regions, LinksNeedEightyOnePercent) {
  Lists l;
  // Face 10 x 10 = 100 pixels; the box holds 80 or 81 of them.
  l.faces = {{0, 0, 10, 10}, {100, 100, 110, 110}, {102, 102, 107, 107}};
  l.faceCodes = {1, 1, 1};
  l.subjects = {{2, 0, 50, 10}, {100, 100, 200, 200}};
  l.subjectValues = {0, 0};
  l.subjects[0] = {0, 0, 8, 10};  // 80 %
  RefocusDispState s = State(400, 400);
  const ImageFrame f = Frame(400, 400);
  RefocusRegionInput in = l.Input();
  ASSERT_EQ(RefocusRegions_Import(&s, &f, &in, 1.0f), VL_OK);
  EXPECT_EQ(s.faceToSubject[0], -1);  // the 10 x 10 face at the origin (sorted first with its twin)
  EXPECT_EQ(s.faceToSubject[1], 1);
  // Subjects keep their input order, unlike faces: the 100 x 100 box stays at index 1 although it
  // is the larger.
  EXPECT_EQ(s.faceToSubject[2], 1);
  // Subject 1 holds two faces, and its link back goes to the smaller one, 5 x 5 against 10 x 10.
  EXPECT_EQ(s.subjectToFace[1], 2);  // the smaller face
  EXPECT_EQ(s.subjectToFace[0], -1);
  // -2 marks a slot beyond the count, while -1 marks a real entry without a partner.
  EXPECT_EQ(s.subjectToFace[2], -2);
  EXPECT_EQ(s.faceToSubject[3], -2);
  l.subjects[0] = {0, 0, 9, 9};  // 81 %
  in = l.Input();
  ASSERT_EQ(RefocusRegions_Import(&s, &f, &in, 1.0f), VL_OK);
  EXPECT_EQ(s.faceToSubject[0], 0);
}

TEST(Regions, NoSubjectsAndNullFrame) {
  Lists l;
  l.faces = {{0, 0, 10, 10}};
  l.faceCodes = {2};
  RefocusDispState s = State(100, 100);
  const ImageFrame f = Frame(100, 100);
  const RefocusRegionInput in = l.Input();
  ASSERT_EQ(RefocusRegions_Import(&s, &f, &in, 1.0f), VL_OK);
  EXPECT_EQ(s.faceToSubject[0], -1);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(s.subjectToFace[j], -2);
  // A marker value: after a null frame the face count is cleared, but the head count must stay as
  // it was.
  s.headCount = 3;
  EXPECT_EQ(RefocusRegions_Import(&s, nullptr, &in, 1.0f), VL_BAD_ARG);
  EXPECT_EQ(s.faceCount, 0);
  EXPECT_EQ(s.headCount, 3);
}

TEST(Regions, QuarterTurnsRoundTripAndTurnCodes) {
  Lists l;
  l.faces = {{10, 20, 40, 60}, {5, 5, 9, 7}, {1, 1, 2, 2}, {0, 0, 3, 3}, {50, 60, 55, 70}};
  l.faceCodes = {1, 2, 3, 4, 13};
  l.heads = {{3, 4, 30, 40}};
  l.headValues = {1};
  l.subjects = {{0, 0, 100, 80}};
  l.subjectValues = {1};
  RefocusDispState s = State(100, 80);
  const ImageFrame f = Frame(100, 80);
  const RefocusRegionInput in = l.Input();
  ASSERT_EQ(RefocusRegions_Import(&s, &f, &in, 1.0f), VL_OK);
  s.qdsCrop = {1, 2, 30, 40};
  // Import sorts the faces by area, so later checks compare with this copy and not with the order
  // in l.
  const RefocusDispState before = s;
  RefocusRegionList faces{}, heads{}, subjects{};
  RefocusRegions_Rotate(&s, &faces, &heads, &subjects, 90);
  EXPECT_EQ(faces.count, 5);
  // The returned lists point into the state itself, so a later Rotate changes what they show.
  EXPECT_EQ(faces.rects, s.faceRects);
  // A turn by 90 maps left to height - bottom and top to the old left: {3, 4, 30, 40} in a height
  // of 80 becomes {40, 3, 76, 30}.
  EXPECT_TRUE(Same(s.headRects[0], IntRect{80 - 40, 3, 80 - 4, 30}));
  for (int i = 0; i < 5; ++i) {
    const int c = before.faceCodes[i];
    // Applied twice, this table gives 1 to 4, 2 to 3, 3 to 2 and 4 to 1, which is the 5 - code of
    // the half turn below.
    const int k90[4] = {3, 1, 4, 2};
    EXPECT_EQ(s.faceCodes[i], c >= 1 && c <= 4 ? k90[c - 1] : c);
  }
  // Rotate leaves the working size alone, so the caller swaps it between turns. Without the swap,
  // the turn back would measure from 100 instead of 80 and miss the old rectangles.
  std::swap(s.workWidth, s.workHeight);
  RefocusRegions_Rotate(&s, &faces, &heads, &subjects, 270);
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(Same(s.faceRects[i], before.faceRects[i]));
    EXPECT_EQ(s.faceCodes[i], before.faceCodes[i]);
  }
  EXPECT_TRUE(Same(s.qdsCrop, before.qdsCrop));
  EXPECT_TRUE(Same(s.subjectRects[0], before.subjectRects[0]));
  std::swap(s.workWidth, s.workHeight);
  RefocusRegions_Rotate(&s, &faces, &heads, &subjects, 180);
  EXPECT_TRUE(Same(s.subjectRects[0], IntRect{0, 0, 100, 80}));
  EXPECT_EQ(s.faceCodes[0], 5 - before.faceCodes[0]);
  // An angle that is no quarter turn must leave the rectangle as it is.
  RefocusRegions_Rotate(&s, &faces, &heads, &subjects, 45);
  EXPECT_TRUE(Same(s.subjectRects[0], IntRect{0, 0, 100, 80}));
}

TEST(Regions, ExpandFaceTurnsItsFactorsWithTheCode) {
  const IntRect face{100, 100, 140, 160};  // w 40, h 60
  IntRect in[5], out[5];
  // With four equal factors the code may make no difference, because it merely decides which side
  // gets which factor.
  for (int c = 1; c <= 4; ++c) RefocusRegions_ExpandFace(&face, c, &in[c], 5, &out[c], 400, 400, 0.5f, 0.5f, 0.5f, 0.5f);
  for (int c = 2; c <= 4; ++c) EXPECT_TRUE(Same(in[c], in[1]) && Same(out[c], out[1]));
  IntRect a, b;
  RefocusRegions_ExpandFace(&face, 1, &a, 3, &b, 400, 400, 0.1f, 0.2f, 0.3f, 0.4f);
  // For code 1 the factors belong to left, right, top and bottom: 100 - 0.1 * 40 = 96, 140 + 0.2 *
  // 40 = 148, 100 - 0.3 * 60 = 82, 160 + 0.4 * 60 = 184. The outer rectangle adds 3 more on each
  // side.
  EXPECT_TRUE(Same(a, IntRect{96, 82, 148, 184}));
  EXPECT_TRUE(Same(b, IntRect{93, 79, 151, 187}));
  RefocusRegions_ExpandFace(&face, 2, &a, 3, &b, 400, 400, 0.1f, 0.2f, 0.3f, 0.4f);
  // Code 2 moves the factors round by one side: 0.3 now acts on the left, 0.2 on the top, 0.4 on
  // the right and 0.1 on the bottom. The casts repeat the float arithmetic with its cut towards
  // zero, so a product just off a whole number does not upset the check.
  EXPECT_TRUE(Same(a, IntRect{static_cast<int>(100 - 40 * 0.3f), static_cast<int>(100 - 60 * 0.2f),
                              static_cast<int>(140 + 40 * 0.4f), static_cast<int>(160 + 60 * 0.1f)}));
  RefocusRegions_ExpandFace(&face, 1, &a, 3, &b, 150, 145, 5.0f, 5.0f, 5.0f, 5.0f);
  // Height comes before width in the call, and the limits are width - 1 and height - 1. Import
  // differs here: its right edge may equal the working width.
  EXPECT_TRUE(Same(a, IntRect{0, 0, 144, 149}));
  IntRect r;
  RefocusRegions_ExpandRect(&face, &r, 400, 400, 0.2f);
  EXPECT_TRUE(Same(r, IntRect{92, 88, 148, 172}));
  RefocusRegions_ExpandRect(&face, &r, 165, 145, 0.2f);
  // The limits cut right from 148 to 144 and bottom from 172 to 164; left and top keep their full
  // growth of 8 and 12.
  EXPECT_TRUE(Same(r, IntRect{92, 88, 144, 164}));
}

}  // namespace
