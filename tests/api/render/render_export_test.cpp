// The render export: parameters handed to the engine, blob and raw record
// inputs, and the post filter's image buffers and checks.
#include <gtest/gtest.h>

#include <cstring>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "api/disparity_blob.h"
#include "api/still_api.h"
#include "colorfilter/colorfilter.h"
#include "platform/mmem.h"
#include "support/fixtures.h"
#include "support/still_frames.h"

namespace {

// Owns one library handle for a scope, so the handle is released even when an ASSERT leaves the
// test early. The constructor uses EXPECT because GoogleTest's ASSERT macros cannot be used in
// constructors.
struct Handle {
  void* h = nullptr;
  explicit Handle(i32 mode = 2) { EXPECT_EQ(QTX_VLIM_Init_W(&h, mode), VL_OK); }
  ~Handle() { QTX_VLIM_Uninit_W(&h); }
  // The opaque handle is the context itself, so a test can call the exports and then read the
  // state they left behind.
  StillApiCtx* c() const { return static_cast<StillApiCtx*>(h); }
};

// Writes in the host's byte order at any offset, aligned or not. The caller makes sure that four
// bytes fit from there on.
void Put32(std::vector<u8>& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }

// Builds a raw record: a 28-byte header, then the map. One memcpy takes the whole map, so it must
// be single-channel 8-bit with no gaps between rows. The word at offset 16 is never set and stays
// zero.
std::vector<u8> Record(const cv::Mat& map) {
  std::vector<u8> r(28 + map.total(), 0);
  Put32(r, 0, 0xFFFF0001u);
  Put32(r, 4, static_cast<u32>(map.cols));
  Put32(r, 8, static_cast<u32>(map.rows));
  Put32(r, 12, static_cast<u32>(map.cols));
  Put32(r, 20, 10);
  Put32(r, 24, 20);
  std::memcpy(r.data() + 28, map.data, map.total());
  return r;
}

// A near block of 60 on a far ramp from 180 to 240. With 80 columns, column 40 of the ramp is 180
// + 2400 / 79 = 210 after integer division. One column would divide by zero.
cv::Mat Layered(int rows, int cols) {
  cv::Mat d(rows, cols, CV_8UC1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) d.at<u8>(y, x) = static_cast<u8>(180 + (60 * x) / (cols - 1));
  cv::rectangle(d, cv::Rect(cols / 4, rows / 4, cols / 2, rows / 2), cv::Scalar(60), cv::FILLED);
  return d;
}

}  // namespace

// One handle serves the whole test. Settings are made on the handle and looked up in the engine
// after a render, so each step also starts from what the previous one left there, and the order of
// the steps matters.
TEST(RenderExport, ParametersReachTheEngine) {
  Handle a;
  StillApiCtx* c = a.c();
  RefocusEngineCtx* e = c->job->engine;
  vltest::NvFrame in = vltest::NvFromBgr(vltest::RandomMat(48, 64, CV_8UC3, 1)), out = in;
  // The copied frame still points at the planes of the input. Pointing it at its own vectors keeps
  // the render from writing over its source.
  out.frame.pu8Plane[0] = out.luma.data();
  out.frame.pu8Plane[1] = out.chroma.data();
  const std::vector<u8> flat = Record(cv::Mat(12, 16, CV_8UC1, cv::Scalar(50)));
  RenderParams p{1, 1, 30};
  // The first two fields are written to the handle; the others are the values expected in the
  // engine after the render.
  struct Grain {
    i32 on, level, type;
    f32 strength, fraction;
    i32 mode;
  };
  // Strength rises with the level from 0.7 to 1.5. Level 3 is the only row with a fraction above
  // zero, and the only one with mode 0.
  const Grain grains[] = {{1, 1, 2, 0.7f, 0.0f, 1}, {1, 2, 2, 1.0f, 0.0f, 1}, {1, 3, 2, 1.5f, 0.1f, 0}};
  for (const Grain& g : grains) {
    c->noiseOn = g.on;
    c->noiseLevel = g.level;
    ASSERT_EQ(QTX_VLIM_Process_W(a.h, flat.data(), static_cast<i32>(flat.size()), &in.frame, &p, &out.frame), VL_OK);
    EXPECT_EQ(e->grainType, g.type);
    EXPECT_FLOAT_EQ(e->grainStrength, g.strength);
    EXPECT_FLOAT_EQ(e->grainFraction, g.fraction);
    EXPECT_EQ(e->grainMode, g.mode);
    EXPECT_EQ(e->grainEnable, 1u);
  }
  // The engine still holds type 2 from the last row, so reading zero here shows that switching
  // noise off clears it and does not merely skip the update.
  c->noiseOn = 0;
  ASSERT_EQ(QTX_VLIM_Process_W(a.h, flat.data(), static_cast<i32>(flat.size()), &in.frame, &p, &out.frame), VL_OK);
  EXPECT_EQ(e->grainType, 0);
  EXPECT_EQ(e->grainShapeA, 0);
  EXPECT_EQ(e->grainShapeB, 0);
  // Full/weak blur 4 is stored by the handle but not taken by the engine.
  ASSERT_EQ(QTX_VLIM_SetFullWeakBlur_W(a.h, 2), VL_OK);
  QTX_VLIM_Process_W(a.h, flat.data(), static_cast<i32>(flat.size()), &in.frame, &p, &out.frame);
  EXPECT_EQ(e->blurMode, 2);
  ASSERT_EQ(QTX_VLIM_SetFullWeakBlur_W(a.h, 4), VL_OK);
  QTX_VLIM_Process_W(a.h, flat.data(), static_cast<i32>(flat.size()), &in.frame, &p, &out.frame);
  // The 2 set before is what makes this check tell: had 4 been taken the field would read 4, and
  // had it been reset the field would not read 2.
  EXPECT_EQ(e->blurMode, 2);
  // Both arguments lie beyond what the engine ends up with: 9 arrives as 5 and 300 as 255, while
  // the setter still returns VL_OK.
  ASSERT_EQ(QTX_VLIM_SetShineParam_W(a.h, 9, 300), VL_OK);
  QTX_VLIM_Process_W(a.h, flat.data(), static_cast<i32>(flat.size()), &in.frame, &p, &out.frame);
  EXPECT_EQ(e->shine1, 5);
  EXPECT_EQ(e->shine2, 255);
  EXPECT_EQ(e->renderLevels, 13);
  EXPECT_EQ(e->renderFlag, 1);
  // With no filter mode no colour filter exists.
  EXPECT_EQ(c->job->colorFilter, nullptr);
  EXPECT_EQ(c->job->appliedFilterMode, 0);
}

// The same record as a raw record and inside its blob renders the same frame.
TEST(RenderExport, BlobAndRawRecordRenderAlike) {
  const cv::Mat bgr = vltest::RandomMat(120, 160, CV_8UC3, 7, 30, 230);
  vltest::NvFrame in = vltest::NvFromBgr(bgr);
  std::vector<u8> rec = Record(Layered(60, 80));
  // The first word 0xFFFF0001 lies in memory as 01 00 FF FF on a little-endian host. These two
  // checks confirm that layout before the record is used.
  ASSERT_EQ(rec[0], 0x01);
  ASSERT_EQ(rec[2], 0xFF);
  // The record is 28 + 60 * 80 = 4828 bytes, and the blob's size is worked out from that length.
  std::vector<u8> blob(static_cast<size_t>(DisparityBlob_SizeFor(static_cast<i32>(rec.size()))));
  // Packing is given a copy, so the record rendered raw below is exactly the one built above.
  std::vector<u8> packed = rec;
  ASSERT_EQ(DisparityBlob_Pack(packed.data(), static_cast<i32>(packed.size()), blob.data(),
                               static_cast<u32>(blob.size())),
            VL_OK);
  RenderParams p{80, 60, 70};
  std::vector<u8> outs[2];
  for (int k = 0; k < 2; ++k) {
    // A fresh handle for each pass means the blob's picture cannot depend on anything the raw pass
    // left behind.
    Handle a;
    vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
    const std::vector<u8>& data = k == 0 ? rec : blob;
    ASSERT_EQ(QTX_VLIM_Process_W(a.h, data.data(), static_cast<i32>(data.size()), &in.frame, &p, &out.frame), VL_OK);
    outs[k] = out.luma;
    EXPECT_NE(out.luma, in.luma);  // blurred somewhere
  }
  EXPECT_EQ(outs[0], outs[1]);
  // A damaged blob is refused before anything is rendered.
  Handle a;
  vltest::NvFrame out = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
  std::vector<u8> bad = blob;
  // The word at offset 20 becomes 1073741824, far more than the number of bytes in the blob.
  Put32(bad, 20, 1u << 30);
  EXPECT_EQ(QTX_VLIM_Process_W(a.h, bad.data(), static_cast<i32>(bad.size()), &in.frame, &p, &out.frame), VL_BAD_ARG);
  // The blob is intact here, but the stated length of 100 is too short for it. The next two calls
  // pass a length of zero and null parameters; each is refused with the same status.
  EXPECT_EQ(QTX_VLIM_Process_W(a.h, blob.data(), 100, &in.frame, &p, &out.frame), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), 0, &in.frame, &p, &out.frame), VL_BAD_ARG);
  EXPECT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.frame, nullptr, &out.frame),
            VL_BAD_ARG);
}

// Checks the format table from format code to id, from id to pitches, and from pitches to buffer
// size, then the plane pointers and mask buffers built on those numbers.
TEST(RenderExport, ImageBufferTable) {
  struct Row {
    u32 fmt;
    i32 id;
    i32 p0, p1, p2;
    i64 bytes;  // for 10 x 6
  };
  // The sizes follow from pitch times rows. For 0x802 that is 10 * 6 + 10 * 3 = 90, with chroma at
  // half height; for 0x601 it is 60 + 5 * 3 + 5 * 3 = 90; for 0x603 chroma keeps all six rows,
  // giving 60 + 30 + 30 = 120. Packed formats have one plane, so 0x302 gives 40 * 6 = 240.
  const Row rows[] = {{0x802, 1, 10, 10, 0, 90},   {0x801, 2, 10, 10, 0, 90},   {0x805, 9, 10, 10, 0, 90},
                      {0x601, 3, 10, 5, 5, 90},    {0x605, 4, 10, 5, 5, 90},    {0x602, 7, 10, 10, 10, 120},
                      {0x603, 6, 10, 5, 5, 120},   {0x604, 8, 10, 10, 10, 180}, {0x501, 5, 20, 0, 0, 120},
                      {0x302, 128, 40, 0, 0, 240}, {0x305, 148, 40, 0, 0, 240}, {0x201, 130, 30, 0, 0, 180},
                      {0x204, 131, 30, 0, 0, 180}, {0x101, 132, 20, 0, 0, 120}, {0xC02, 135, 20, 0, 0, 120},
                      {0x701, 134, 10, 0, 0, 60},  {0xD09, 144, 20, 0, 0, 120}, {0xE81, 150, 20, 0, 0, 120}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fmt);
    EXPECT_EQ(ApiImage_FormatId(r.fmt), r.id);
    i32 p[4];
    ASSERT_EQ(ApiImage_DefaultPitches(r.id, 10, 0, p), VL_OK);
    EXPECT_EQ(p[0], r.p0);
    EXPECT_EQ(p[1], r.p1);
    EXPECT_EQ(p[2], r.p2);
    EXPECT_EQ(ApiImage_BufferSize(r.id, 10, 6, p), r.bytes);
  }
  // These formats have an id but no computed size: the result is 0 even with a pitch filled in by
  // hand. An unknown code differs in that its id is already 0.
  for (u32 f : {0xD01u, 0xD08u, 0xE01u}) {
    const i32 id = ApiImage_FormatId(f);
    EXPECT_NE(id, 0) << f;
    i32 p[4] = {10, 0, 0, 0};
    EXPECT_EQ(ApiImage_BufferSize(id, 10, 6, p), 0) << f;
  }
  EXPECT_EQ(ApiImage_FormatId(0x999), 0);
  i32 p[4];
  // With 16 as the third argument the first pitch goes from 10 to 16; with 0 in the table loop it
  // stayed at 10.
  ASSERT_EQ(ApiImage_DefaultPitches(1, 10, 16, p), VL_OK);
  EXPECT_EQ(p[0], 16);
  ImageFrame f{};
  f.uPixFmt = 0x601;
  f.iWidth = 10;
  f.iHeight = 6;
  // The pitches must be in the frame before the planes are set, because the plane offsets come
  // from them. Luma takes 10 * 6 = 60 bytes, so the second plane starts at 60 and the third at 60
  // + 5 * 3 = 75, ending at the buffer's 90.
  ASSERT_EQ(ApiImage_DefaultPitches(3, 10, 0, f.iPitch), VL_OK);
  std::vector<u8> buf(90);
  EXPECT_EQ(ApiImage_SetPlanes(&f, 3, buf.data()), VL_OK);
  EXPECT_EQ(f.pu8Plane[1] - buf.data(), 60);
  EXPECT_EQ(f.pu8Plane[2] - buf.data(), 75);
  EXPECT_EQ(ApiImage_SetPlanes(&f, 3, nullptr), VL_BAD_ARG);
  EXPECT_EQ(ApiImage_SetPlanes(&f, 0, buf.data()), VL_UNSUPPORTED);
  ImageFrame m{};
  m.uPixFmt = PIXFMT_GRAY8;
  m.iWidth = 7;
  m.iHeight = 5;
  // The return value is the number of bytes allocated, 7 * 5 = 35, and 0 stands for failure. The
  // call also fills in the pitch.
  EXPECT_EQ(PostFilter_MakeMaskFrame(&m, 0), 35);
  EXPECT_EQ(m.iPitch[0], 7);
  // The plane belongs to the caller and goes back through the matching free. Clearing the pointer
  // afterwards lets the last check show that a failed call leaves no plane.
  MMemFree(0, m.pu8Plane[0]);
  m.pu8Plane[0] = nullptr;
  m.uPixFmt = 0x999;
  EXPECT_EQ(PostFilter_MakeMaskFrame(&m, 0), 0);
  m.uPixFmt = PIXFMT_GRAY8;
  // Declared this late so that the earlier allocations succeed and only the call below meets the
  // failure.
  vltest::AllocFailure fail(1);
  EXPECT_EQ(PostFilter_MakeMaskFrame(&m, 0), 0);
  EXPECT_EQ(m.pu8Plane[0], nullptr);
}

TEST(RenderExport, PostFilterReadsOnlyWhatTheRecordHolds) {
  Handle a;
  StillApiCtx* c = a.c();
  vltest::NvFrame out = vltest::NvFromBgr(vltest::RandomMat(24, 32, CV_8UC3, 3));
  RenderParams p{0, 0, 10};
  // Exact-size buffers: a read past them shows under AddressSanitizer.
  for (size_t n : {1u, 8u, 12u, 15u}) {
    std::vector<u8> tiny(n, 0x00);
    EXPECT_EQ(PostFilter_Apply(c->job, &out.frame, tiny.data(), static_cast<i32>(n), &out.frame, &p), VL_BAD_ARG) << n;
  }
  std::vector<u8> rec = Record(cv::Mat(6, 8, CV_8UC1, cv::Scalar(3)));
  std::vector<u8> lying = rec;
  // The header now claims 8 * 1000000 map bytes, while the record holds 28 + 48 = 76. The null
  // plane checked below shows that it is refused before a mask is allocated.
  Put32(lying, 8, 1000000);  // a map far larger than the record
  EXPECT_EQ(PostFilter_Apply(c->job, &out.frame, lying.data(), static_cast<i32>(lying.size()), &out.frame, &p),
            VL_BAD_ARG);
  EXPECT_EQ(c->job->filterMask.pu8Plane[0], nullptr);
  // No filter mode was set, so there is no colour filter and the call ends with VL_NO_ENGINE. The
  // mask is built before that point, which lets the test inspect it without a filter.
  EXPECT_EQ(PostFilter_Apply(c->job, &out.frame, rec.data(), static_cast<i32>(rec.size()), &out.frame, &p),
            VL_NO_ENGINE);
  ASSERT_NE(c->job->filterMask.pu8Plane[0], nullptr);
  EXPECT_EQ(c->job->filterMask.iWidth, 8);
  EXPECT_EQ(c->job->filterMask.iHeight, 6);
  u8* kept = c->job->filterMask.pu8Plane[0];
  EXPECT_EQ(PostFilter_Apply(c->job, &out.frame, rec.data(), static_cast<i32>(rec.size()), &out.frame, &p),
            VL_NO_ENGINE);
  EXPECT_EQ(c->job->filterMask.pu8Plane[0], kept);  // same size: the plane stays
  // One more row than before, so the kept plane no longer fits and a new one is needed. That
  // brings the call to the failing allocation.
  std::vector<u8> other = Record(cv::Mat(7, 8, CV_8UC1, cv::Scalar(3)));
  {
    // The inner scope ends the forced failure before the handle is torn down.
    vltest::AllocFailure fail(1);
    EXPECT_EQ(PostFilter_Apply(c->job, &out.frame, other.data(), static_cast<i32>(other.size()), &out.frame, &p),
              VL_NO_MEMORY);
  }
}

// The colour filter after the render: made for the handle's mode on first
// use, kept while the mode stays, remade when it changes, gone with mode 0;
// with a blob as with a raw record.
TEST(RenderExport, ColourFilterFollowsTheFilterMode) {
  const cv::Mat bgr = vltest::RandomMat(120, 160, CV_8UC3, 9, 30, 230);
  vltest::NvFrame in = vltest::NvFromBgr(bgr);
  std::vector<u8> rec = Record(Layered(60, 80));
  std::vector<u8> blob(static_cast<size_t>(DisparityBlob_SizeFor(static_cast<i32>(rec.size()))));
  std::vector<u8> packed = rec;
  ASSERT_EQ(DisparityBlob_Pack(packed.data(), static_cast<i32>(packed.size()), blob.data(),
                               static_cast<u32>(blob.size())),
            VL_OK);
  RenderParams p{80, 60, 70};
  Handle a;
  StillApiCtx* c = a.c();
  // The picture without a filter is the baseline for both ends of the test: the styled output must
  // differ from it, and the output after mode 0 must equal it.
  vltest::NvFrame plain = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
  ASSERT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &plain.frame), VL_OK);
  EXPECT_EQ(c->job->colorFilter, nullptr);
  ASSERT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 3), VL_OK);
  vltest::NvFrame styled = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
  ASSERT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &styled.frame), VL_OK);
  ASSERT_NE(c->job->colorFilter, nullptr);
  EXPECT_EQ(c->job->colorFilter->style, 3);
  EXPECT_EQ(c->job->appliedFilterMode, 3);
  EXPECT_NE(styled.chroma, plain.chroma);  // the look changed the colours
  const void* first = c->job->colorFilter;
  vltest::NvFrame again = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
  // The mode is unchanged but the input is now the blob, so this one render checks both that the
  // filter is reused and that the two input forms give the same styled picture.
  ASSERT_EQ(QTX_VLIM_Process_W(a.h, blob.data(), static_cast<i32>(blob.size()), &in.frame, &p, &again.frame), VL_OK);
  EXPECT_EQ(c->job->colorFilter, first);  // the same mode keeps its filter
  EXPECT_EQ(again.luma, styled.luma);
  EXPECT_EQ(again.chroma, styled.chroma);
  ASSERT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 7), VL_OK);
  ASSERT_EQ(QTX_VLIM_Process_W(a.h, blob.data(), static_cast<i32>(blob.size()), &in.frame, &p, &again.frame), VL_OK);
  ASSERT_NE(c->job->colorFilter, nullptr);
  // The style is compared and not the address, since a new filter may be placed where the old one
  // was.
  EXPECT_EQ(c->job->colorFilter->style, 7);
  ASSERT_EQ(QTX_VLIM_SetFilterMode_W(a.h, 0), VL_OK);
  vltest::NvFrame off = vltest::NvFromBgr(cv::Mat::zeros(120, 160, CV_8UC3));
  ASSERT_EQ(QTX_VLIM_Process_W(a.h, rec.data(), static_cast<i32>(rec.size()), &in.frame, &p, &off.frame), VL_OK);
  EXPECT_EQ(c->job->colorFilter, nullptr);
  EXPECT_EQ(off.luma, plain.luma);  // with mode 0 the output is the render's own
  EXPECT_EQ(off.chroma, plain.chroma);
}
