// The night run: its argument table, the small-image path, the working
// parameter clamps, the tone settings per brightness class, the detail
// gain, the crop and its zoom, the guide mask's release on every exit, and
// end to end on a dark hand-held burst (tone off) against one noisy frame
// and an OpenCV align-and-average, with repeat runs and allocation failures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "night/night_bright.h"
#include "night/night_burst.h"
#include "night/night_image.h"
#include "night/night_process.h"
#include "night/night_resize.h"
#include "platform/mmem.h"
#include "support/pooled.h"

namespace {

// Frames of one format on exact-size buffers.
struct Frames {
  // bufs owns the pixels, img points into bufs, and list points into img. Resizing or reassigning
  // either vector after construction would leave dangling pointers, so the tests edit the entries
  // in place.
  std::vector<std::vector<u8>> bufs;
  std::vector<ImageFrame> img;
  NightFrameList list{};
  Frames(int n, int w, int h, u32 fmt, int pad = 0, uint32_t seed = 1) {
    cv::RNG rng(seed);
    bufs.resize(n);
    img.resize(n);
    // All images draw from one generator, so they differ from each other, while the same seed and
    // geometry give the same bytes again. The tests rely on this to tell frame 0 from the others
    // and to rebuild equal inputs.
    for (int i = 0; i < n; ++i) Make(&bufs[i], &img[i], w, h, fmt, pad, rng);
    list.count = n;
    // list.frames is filled up to NIGHT_MAX_FRAMES at most, whatever n is, so a large n cannot
    // write past the array.
    for (int i = 0; i < n && i < NIGHT_MAX_FRAMES; ++i) list.frames[i] = &img[i];
  }
  static void Make(std::vector<u8>* buf, ImageFrame* f, int w, int h, u32 fmt, int pad, cv::RNG& rng) {
    // pad widens the pitch of luma and chroma alike. An I420 chroma row holds (w + 1) / 2 samples;
    // the other formats are laid out with interleaved pairs, w bytes per row.
    const int p0 = w + pad, pc = (fmt == PIXFMT_I420 ? (w + 1) / 2 : w) + pad;
    const int ch = (h + 1) / 2;
    // The buffer ends right after the last plane. For 160 x 120 without padding both layouts take
    // 28800 bytes: 19200 + 160 * 60 for NV21, 19200 + 2 * 80 * 60 for I420.
    const size_t bytes = static_cast<size_t>(p0) * h + static_cast<size_t>(pc) * ch * (fmt == PIXFMT_I420 ? 2 : 1);
    buf->resize(bytes);
    // The row padding gets random bytes as well, so a copy that mixes up the pitches brings in
    // wrong values.
    for (u8& v : *buf) v = static_cast<u8>(rng.uniform(0, 256));
    *f = ImageFrame{};
    f->uPixFmt = fmt, f->iWidth = w, f->iHeight = h;
    f->pu8Plane[0] = buf->data(), f->iPitch[0] = p0;
    f->pu8Plane[1] = buf->data() + static_cast<size_t>(p0) * h, f->iPitch[1] = pc;
    if (fmt == PIXFMT_I420) f->pu8Plane[2] = f->pu8Plane[1] + static_cast<size_t>(pc) * ch, f->iPitch[2] = pc;
  }
};

// Owns one NightHandle for the length of a test and destroys it on scope exit, also when an ASSERT
// returns early.
struct Handle {
  NightHandle* h = nullptr;
  // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
  // not allow. After a failed create h may still be null.
  explicit Handle(MemHandle mem = 0) { EXPECT_EQ(Night_Create(mem, &h), VL_OK); }
  ~Handle() { Night_Destroy(&h); }
  void InstallMask(int w = 64, int hgt = 48) {
    std::vector<u8> g(static_cast<size_t>(w) * hgt);
    // The left half holds the small values 0 to 6 and the right half 240. The index i runs across
    // rows, and 64 % 7 is 1, so at the default width the pattern moves by one step from row to
    // row.
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<u8>(static_cast<int>(i % w) < w / 2 ? i % 7 : 240);
    ImageFrame m{};
    m.uPixFmt = PIXFMT_GRAY8, m.iWidth = w, m.iHeight = hgt, m.pu8Plane[0] = g.data(), m.iPitch[0] = w;
    // A failed ASSERT in here only leaves InstallMask; the calling test goes on.
    ASSERT_EQ(Night_SetGuideMask(h, &m), VL_OK);
    ASSERT_NE(h->guideMask, nullptr);
  }
};

// Tone, denoise, detail and crop off: only the fusion (or the copy) runs.
NightParam Quiet(i32 fusion) {
  // Starts from the defaults and overrides single fields, so fields not named here keep the values
  // of NightParam_Init. Tests then change one or two fields to bring back just the stage they look
  // at.
  NightParam p;
  NightParam_Init(&p);
  p.iRefIndex = 0;
  p.iFusionLevel = fusion;
  // These three belong together: with strength and offset at 0, any window that does not end up as
  // 32 still runs the tone stage and changes the chroma.
  p.iMergeStrength = 0, p.iMergeOffset = 0, p.iMergeWindow = 32;
  p.iDenoiseLevel = 0, p.iDenoiseLevel2 = 0, p.iDetailLevel = 0, p.iPostEnable = 0;
  // No keep copy: nothing but the count check stops a lone frame.
  p.iKeepMerged = 1;
  return p;
}

// Gathers the visible w bytes of each of h rows and drops the padding, so planes with different
// pitches compare directly. w counts bytes: the full width for interleaved chroma, half of it for
// one I420 chroma plane.
std::vector<u8> Plane(const ImageFrame& f, int p, int w, int h) {
  std::vector<u8> v;
  for (int y = 0; y < h; ++y) v.insert(v.end(), f.pu8Plane[p] + y * f.iPitch[p], f.pu8Plane[p] + y * f.iPitch[p] + w);
  return v;
}

// The fixture supplies pool_, for tests that call a stage directly instead of going through
// Night_Process.
class NightProcess : public vltest::PooledTest {};

}  // namespace

TEST(NightProcessArgs, Table) {
  struct Case {
    const char* name;
    // The first Frames holds the inputs, the second the output. The handle, list and output come
    // as references to pointers, so an edit can swap the pointer itself as well as change what it
    // points to.
    std::function<void(Frames&, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&)> edit;
    i32 expect;
  };
  const Case cases[] = {
      {"valid", [](Frames&, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) {}, VL_OK},
      {"null handle", [](Frames&, Frames&, NightHandle*& h, NightFrameList*&, ImageFrame*&) { h = nullptr; }, VL_BAD_ARG},
      {"null list", [](Frames&, Frames&, NightHandle*&, NightFrameList*& l, ImageFrame*&) { l = nullptr; }, VL_BAD_ARG},
      {"null out", [](Frames&, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*& o) { o = nullptr; }, VL_BAD_ARG},
      {"count 0", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.list.count = 0; }, VL_BAD_ARG},
      {"count 1", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.list.count = 1; }, VL_BAD_ARG},
      {"count 2", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.list.count = 2; }, VL_OK},
      {"count 12", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         // Only three images exist, so entries 3 to 11 point at them again: entry 3 at image 0,
         // entry 4 at image 1. Repeated inputs are accepted, and 12 is the largest valid count.
         for (int i = 3; i < 12; ++i) f.list.frames[i] = &f.img[i % 3];
         f.list.count = 12; }, VL_OK},
      {"count 13", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.list.count = 13; }, VL_BAD_ARG},
      {"null entry", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.list.frames[1] = nullptr; }, VL_BAD_ARG},
      {"out is frame 3", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*& o) {
         // The count rises to 4 so that the entry holding the output is part of the list. An input
         // that is also the output has its own status, apart from the plain argument errors.
         f.list.count = 4; f.list.frames[3] = o; }, VL_UNSUPPORTED},
      {"handle tag", [](Frames&, Frames&, NightHandle*& h, NightFrameList*&, ImageFrame*&) { h->sizeTag = 279; }, VL_BAD_ARG},
      {"0x803 in and out", [](Frames& f, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         // Only the format tag changes here; planes, pitches and buffers stay as built for NV21.
         // Input and output agree, so it is the format itself that is refused.
         for (auto& i : f.img) i.uPixFmt = PIXFMT_NV16;
         o.img[0].uPixFmt = PIXFMT_NV16; }, VL_BAD_ARG},
      {"0x803 to 0x501", [](Frames& f, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         for (auto& i : f.img) i.uPixFmt = PIXFMT_NV16;
         o.img[0].uPixFmt = PIXFMT_YUYV; }, VL_BAD_ARG},
      {"0x501 in and out", [](Frames& f, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         for (auto& i : f.img) i.uPixFmt = PIXFMT_YUYV;
         o.img[0].uPixFmt = PIXFMT_YUYV; }, VL_BAD_ARG},
      {"0x802 to 0x801", [](Frames&, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         // NV21 and NV12 have the same plane sizes and differ in the order of the chroma bytes.
         // The output format must equal that of the inputs; no conversion takes place.
         o.img[0].uPixFmt = PIXFMT_NV12; }, VL_BAD_ARG},
      {"mixed formats", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         // The last frame is the odd one out, so checking the first two frames against each other
         // would not be enough.
         f.img[2].uPixFmt = PIXFMT_NV12; }, VL_BAD_ARG},
      {"sizes differ", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.img[2].iWidth -= 2; }, VL_BAD_ARG},
      {"out size differs", [](Frames&, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) { o.img[0].iHeight -= 2; }, VL_BAD_ARG},
      {"odd height", [](Frames& f, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         // Inputs and output shrink together to 119 rows. Their sizes still agree, which leaves
         // the odd height as the reason for the refusal.
         for (auto& i : f.img) i.iHeight -= 1;
         o.img[0].iHeight -= 1; }, VL_BAD_ARG},
      {"odd width", [](Frames& f, Frames& o, NightHandle*&, NightFrameList*&, ImageFrame*&) {
         // The same for the width: 159 on both sides.
         for (auto& i : f.img) i.iWidth -= 1;
         o.img[0].iWidth -= 1; }, VL_BAD_ARG},
      {"short pitch", [](Frames& f, Frames&, NightHandle*&, NightFrameList*&, ImageFrame*&) { f.img[1].iPitch[1] = 10; }, VL_BAD_ARG},
  };
  for (const Case& c : cases) {
    // Frames, output and handle are built anew for each case because the edits change them in
    // place.
    Frames f(3, 160, 120, PIXFMT_NV21), o(1, 160, 120, PIXFMT_NV21);
    Handle hd;
    // The edit gets copies of the pointers. When the null handle case clears h, hd still holds the
    // real handle and can destroy it.
    NightHandle* h = hd.h;
    NightFrameList* l = &f.list;
    ImageFrame* out = &o.img[0];
    c.edit(f, o, h, l, out);
    // With fusion and the later stages off, the cases that pass reduce to a copy, so the table
    // tests the argument checks and little else.
    NightParam p = Quiet(0);
    EXPECT_EQ(Night_Process(h, &p, l, out), c.expect) << c.name;
    // Undoes the handle tag case before the destructor passes the handle to Night_Destroy. This
    // goes through hd.h because h may be null by now.
    if (hd.h) hd.h->sizeTag = NIGHT_HANDLE_TAG;
  }
  // 640 x 481: odd for two-plane 4:2:0; I420 in and out passes.
  {
    Frames f(2, 640, 481, PIXFMT_NV21), o(1, 640, 481, PIXFMT_NV21);
    Handle hd;
    NightParam p = Quiet(0);
    EXPECT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), VL_BAD_ARG);
    Frames g(2, 160, 120, PIXFMT_I420), q(1, 160, 120, PIXFMT_I420);
    EXPECT_EQ(Night_Process(hd.h, &p, &g.list, &q.img[0]), VL_OK);
    // Plane 2 exists only in I420, so this is where the table test shows that the second chroma
    // plane is copied too.
    EXPECT_EQ(Plane(q.img[0], 2, 80, 60), Plane(g.img[0], 2, 80, 60));
  }
}

TEST(NightProcessArgs, SmallImagesAreCopiedAtTheOutputsPitches) {
  // Every case has a side of 98, which is enough to take the copy path. A count of 1 passes here
  // although larger images need at least 2 frames.
  const struct { int w, h, count; u32 fmt; } cases[] = {
      {2000, 98, 1, PIXFMT_NV21}, {98, 200, 12, PIXFMT_NV12}, {2000, 98, 5, PIXFMT_I420}, {100, 98, 2, PIXFMT_NV21}};
  for (const auto& c : cases) {
    // The pitches differ by 8 bytes, and seed 9 fills the output with other bytes than seed 1
    // gives the inputs, so a row that was not copied shows.
    Frames f(c.count, c.w, c.h, c.fmt, 4), o(1, c.w, c.h, c.fmt, 12, 9);
    Handle hd;
    hd.InstallMask();
    NightParam p;
    NightParam_Init(&p);
    // The copy path writes to the caller's parameters: the reference index goes from 3 to 0, since
    // frame 0 is what was copied, and the frame number becomes the list's count.
    p.iRefIndex = 3;
    ASSERT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), VL_OK) << c.w;
    EXPECT_EQ(p.iRefIndex, 0);
    EXPECT_EQ(p.iFrameNum, c.count);
    EXPECT_EQ(o.img[0].iPitch[0], f.img[0].iPitch[0] + 8);
    const int planes = c.fmt == PIXFMT_I420 ? 3 : 2;
    for (int k = 0; k < planes; ++k) {
      // Width in bytes and height of plane k. For 98 x 200 NV12 the chroma is 98 x 100; for 2000 x
      // 98 I420 each chroma plane is 1000 x 49.
      const int pw = k == 0 ? c.w : (planes == 3 ? c.w / 2 : c.w), ph = k == 0 ? c.h : c.h / 2;
      EXPECT_EQ(Plane(o.img[0], k, pw, ph), Plane(f.img[0], k, pw, ph)) << c.w << " plane " << k;
    }
    EXPECT_EQ(hd.h->guideMask, nullptr);
    // The output must still be of frame 0's format and size.
    Frames g(2, c.w, c.h, c.fmt), q(1, c.w, c.h, c.fmt == PIXFMT_NV21 ? PIXFMT_NV12 : PIXFMT_NV21);
    EXPECT_EQ(Night_Process(hd.h, &p, &g.list, &q.img[0]), VL_BAD_ARG);
    // Two pixels wider keeps the width even and the format equal, so the size difference alone
    // must cause the refusal.
    Frames r(1, c.w + 2, c.h, c.fmt);
    EXPECT_EQ(Night_Process(hd.h, &p, &g.list, &r.img[0]), VL_BAD_ARG);
  }
}

TEST(NightProcessArgs, HundredPixelsIsNotSmall) {
  Handle hd;
  NightParam p = Quiet(0);
  // An image is small when either side is below 100. 99 x 2000 passes with one frame and an odd
  // width, so the small path is taken before the checks on count and even size.
  const struct { int w, h, count; i32 expect; } cases[] = {
      {100, 100, 1, VL_BAD_ARG}, {100, 100, 13, VL_BAD_ARG}, {99, 2000, 1, VL_OK}, {2000, 99, 1, VL_OK},
      {100, 100, 2, VL_OK}};
  for (const auto& c : cases) {
    // For the count of 13 only 12 frames are built and the count is raised afterwards; the run has
    // to refuse it by the number alone.
    Frames f(c.count < 13 ? c.count : 12, c.w, c.h, PIXFMT_NV21), o(1, c.w, c.h, PIXFMT_NV21);
    f.list.count = c.count;
    EXPECT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), c.expect) << c.w << "x" << c.h << " count " << c.count;
  }
}

TEST(NightProcessArgs, ScratchOfTheFramesPitchNeverOverrunsTheOutput) {
  // Frames with wide rows, an output whose luma plane is exactly W x H with
  // a guard zone behind it: the pre-filter's scratch must not use it.
  const int W = 160, H = 120;
  // Input rows are 160 + 64 = 224 bytes apart, while the output's are 160.
  Frames f(3, W, H, PIXFMT_NV21, 64);
  // The guard is 64 * 120 = 7680 bytes. A plane written at the inputs' pitch takes 224 * 120 =
  // 26880 bytes, exactly the 19200 of the image plus the guard, so such a write would land here
  // and not outside the vector.
  std::vector<u8> luma(static_cast<size_t>(W) * H + 64 * H, 0x5A), chroma(static_cast<size_t>(W) * H / 2);
  ImageFrame out{};
  out.uPixFmt = PIXFMT_NV21, out.iWidth = W, out.iHeight = H;
  out.pu8Plane[0] = luma.data(), out.iPitch[0] = W, out.pu8Plane[1] = chroma.data(), out.iPitch[1] = W;
  Handle hd;
  // Fusion has to be on for this test: at level 0 the run would just copy frame 0.
  NightParam p = Quiet(4);
  p.iPreFiltType = 0, p.iPreFiltSize = 3;
  ASSERT_EQ(Night_Process(hd.h, &p, &f.list, &out), VL_OK);
  for (size_t i = static_cast<size_t>(W) * H; i < luma.size(); ++i) ASSERT_EQ(luma[i], 0x5A) << i;
}

TEST(NightProcessArgs, NoFusionCopiesFrameZeroAndTheToneSkipNeedsWindow32) {
  // Fusion level 0: out is frame 0 and the caller's reference is kept.
  const int W = 160, H = 120;
  Handle hd;
  {
    Frames f(3, W, H, PIXFMT_NV21, 0, 3), o(1, W, H, PIXFMT_NV21, 0, 4);
    NightParam p = Quiet(0);
    // A reference other than 0 shows that the copy takes frame 0 regardless. Unlike the
    // small-image path, this one leaves the caller's index alone.
    p.iRefIndex = 2;
    ASSERT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), VL_OK);
    EXPECT_EQ(p.iRefIndex, 2);
    EXPECT_EQ(Plane(o.img[0], 0, W, H), Plane(f.img[0], 0, W, H));
    EXPECT_EQ(Plane(o.img[0], 1, W, H / 2), Plane(f.img[0], 1, W, H / 2));
  }
  // Strength 0 and offset 0 skip the tone stage only with window 32: a
  // window of 10 (clamped to 16) runs it, and its saturation factor moves
  // the chroma.
  for (const int window : {32, 10}) {
    // Seed 3 is used for both windows, so the two runs see equal pixels and the window is the only
    // difference.
    Frames f(3, W, H, PIXFMT_NV21, 0, 3), o(1, W, H, PIXFMT_NV21, 0, 4);
    NightParam p = Quiet(0);
    p.iMergeWindow = window;
    ASSERT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), VL_OK);
    // Only the chroma is compared, since that is the plane the saturation factor acts on.
    const bool same = Plane(o.img[0], 1, W, H / 2) == Plane(f.img[0], 1, W, H / 2);
    EXPECT_EQ(same, window == 32) << window;
  }
}

TEST(NightProcessArgs, WorkingParametersAreClamped) {
  NightParam in;
  NightParam_Init(&in);
  NightParam lo = in, hi = in;
  // lo goes below the lower limits and hi above the upper ones. With a list of 4 frames, hi's
  // reference 4 and use count 5 are each one too many.
  lo.iRefIndex = -3, lo.iFusionLevel = -7, lo.iAlignOption = -1, lo.iMergeStrength = -1, lo.iMergeWindow = 15;
  lo.iMergeOffset = -1, lo.iMergeMode = -1, lo.iMergeRatio = -1, lo.iKeepMerged = -1, lo.iDenoiseLevel = -5;
  lo.iDenoiseMode = -1, lo.iDenoiseLevel2 = -1, lo.iDetailMode = -1, lo.iDetailLevel = -1, lo.iPostEnable = -1;
  lo.iUseFrames = -1, lo.iPreFiltFlag = -1, lo.iPreFiltType = -1, lo.iPreFiltType2 = -1, lo.iPreFiltSize = 0;
  lo.iPreFiltSize2 = 0, lo.iOption20 = -1, lo.lOption24 = -12345, lo.iFrameNum = 9;
  hi.iRefIndex = 4, hi.iFusionLevel = 11, hi.iAlignOption = 4, hi.iMergeStrength = 101, hi.iMergeWindow = 49;
  hi.iMergeOffset = 65, hi.iMergeMode = 2, hi.iMergeRatio = 101, hi.iKeepMerged = 3, hi.iDenoiseLevel = 21;
  hi.iDenoiseMode = 2, hi.iDenoiseLevel2 = 21, hi.iDetailMode = 3, hi.iDetailLevel = 21, hi.iPostEnable = 2;
  hi.iUseFrames = 5, hi.iPreFiltFlag = 2, hi.iPreFiltType = 2, hi.iPreFiltType2 = 2, hi.iPreFiltSize = 6;
  hi.iPreFiltSize2 = 6, hi.iOption20 = 2;
  NightParam a, b;
  // The second argument is the frame count; it sets the upper limit of the reference index (3 for
  // 4 frames) and the value of iUseFrames.
  NightProcess_WorkingParams(&lo, 4, &a);
  NightProcess_WorkingParams(&hi, 4, &b);
  // Row i here pairs with row i of want, and a failure prints only that number, so a new field
  // must go to the same place in both tables.
  const i32 got[][2] = {{a.iRefIndex, b.iRefIndex}, {a.iFusionLevel, b.iFusionLevel}, {a.iAlignOption, b.iAlignOption},
                        {a.iMergeStrength, b.iMergeStrength}, {a.iMergeWindow, b.iMergeWindow},
                        {a.iMergeOffset, b.iMergeOffset}, {a.iMergeMode, b.iMergeMode}, {a.iMergeRatio, b.iMergeRatio},
                        {a.iKeepMerged, b.iKeepMerged}, {a.iDenoiseLevel, b.iDenoiseLevel},
                        {a.iDenoiseMode, b.iDenoiseMode}, {a.iDenoiseLevel2, b.iDenoiseLevel2},
                        {a.iDetailMode, b.iDetailMode}, {a.iDetailLevel, b.iDetailLevel}, {a.iPostEnable, b.iPostEnable},
                        {a.iUseFrames, b.iUseFrames}, {a.iPreFiltFlag, b.iPreFiltFlag}, {a.iPreFiltType, b.iPreFiltType},
                        {a.iPreFiltType2, b.iPreFiltType2}, {a.iPreFiltSize, b.iPreFiltSize},
                        {a.iPreFiltSize2, b.iPreFiltSize2}, {a.iOption20, b.iOption20}, {a.iFrameNum, b.iFrameNum}};
  // Not every row is a plain clamp. A negative reference index stays (-3), fusion and denoise
  // levels may go down to -1, iUseFrames becomes 4 from either side, and iFrameNum is cleared even
  // when the caller passed 9.
  const i32 want[][2] = {{-3, 3}, {-1, 10}, {0, 3}, {0, 100}, {16, 48}, {0, 64}, {0, 1}, {0, 100},
                         {0, 2},  {-1, 20}, {0, 1}, {0, 20},  {0, 2},  {0, 20}, {0, 1}, {4, 4},
                         {0, 1},  {0, 1},   {0, 1}, {1, 5},   {1, 5},  {0, 1},  {0, 0}};
  for (size_t i = 0; i < sizeof(want) / sizeof(want[0]); ++i) {
    EXPECT_EQ(got[i][0], want[i][0]) << "field " << i << " low";
    EXPECT_EQ(got[i][1], want[i][1]) << "field " << i << " high";
  }
  // This field has no range and passes through unchanged.
  EXPECT_EQ(a.lOption24, -12345);
  // In range stays; null gives the defaults.
  NightParam c, d;
  NightProcess_WorkingParams(&in, 4, &c);
  NightParam_Init(&d);
  d.iUseFrames = 4;
  EXPECT_EQ(c.iMergeWindow, in.iMergeWindow);
  // A null input must match NightParam_Init byte for byte, with the count of 4 leaving no trace.
  // That is why d is initialised again before the comparison.
  NightProcess_WorkingParams(nullptr, 4, &c);
  NightParam_Init(&d);
  EXPECT_EQ(0, std::memcmp(&c, &d, sizeof(c)));
}

TEST(NightProcessArgs, ToneSettingsPerBrightnessClass) {
  // The strength is kept for dark, times 1.4 for dim and times 1.6 for bright, with the fraction
  // dropped: 33 gives 46 (from 46.2) and 52 (from 52.8). The result may exceed 100. Mode 1 turns
  // into 2 only for dark, and mode 0 stays 0.
  const struct { i32 cls, strength, mode, wantS, wantM; } cases[] = {
      {NIGHT_CLASS_DARK, 50, 1, 50, 2},   {NIGHT_CLASS_DARK, 50, 0, 50, 0},  {NIGHT_CLASS_DIM, 50, 1, 70, 1},
      {NIGHT_CLASS_DIM, 33, 0, 46, 0},    {NIGHT_CLASS_BRIGHT, 50, 1, 80, 1}, {NIGHT_CLASS_BRIGHT, 33, 0, 52, 0},
      {NIGHT_CLASS_BRIGHT, 100, 1, 160, 1}, {NIGHT_CLASS_DIM, 100, 1, 140, 1}};
  for (const auto& c : cases) {
    // Starting at -1, which no case expects, exposes an output that was not written.
    i32 s = -1, m = -1;
    NightProcess_ToneSettings(c.cls, c.strength, c.mode, &s, &m);
    EXPECT_EQ(s, c.wantS) << c.cls << " " << c.strength;
    EXPECT_EQ(m, c.wantM) << c.cls << " " << c.strength;
  }
}

TEST(NightProcessArgs, DetailGainByFramesKept) {
  // With one or two frames the values fit 4 * level + 8, held from level 17 on: level 1 gives 12,
  // 16 gives 72, 17 and 20 both give 76. From three frames on the gain is different, here 6 per
  // level.
  EXPECT_EQ(NightProcess_DetailGain(1, 2), 12);
  EXPECT_EQ(NightProcess_DetailGain(1, 1), 12);
  EXPECT_EQ(NightProcess_DetailGain(20, 2), 76);
  EXPECT_EQ(NightProcess_DetailGain(17, 2), 76);
  EXPECT_EQ(NightProcess_DetailGain(16, 2), 72);
  EXPECT_EQ(NightProcess_DetailGain(1, 3), 6);
  EXPECT_EQ(NightProcess_DetailGain(6, 6), 36);
}

TEST(NightProcessArgs, CropRectangles) {
  IntRect c{};
  // False means that no crop is needed: the valid rectangle is the whole frame.
  EXPECT_FALSE(NightProcess_CropRect(1000, 750, IntRect{0, 0, 1000, 750}, &c));
  // The valid area is 980 x 730. At the frame's 4:3 its height is the limit: 730 * 1000 / 750 is
  // 973, and rounding both sides down to multiples of 4 gives 972 x 728.
  ASSERT_TRUE(NightProcess_CropRect(1000, 750, IntRect{10, 10, 990, 740}, &c));
  EXPECT_EQ(c.left, 19);
  EXPECT_EQ(c.top, 16);
  EXPECT_EQ(c.right - c.left, 972);
  EXPECT_EQ(c.bottom - c.top, 728);
  // A wider rectangle: the height follows the width's aspect; the crop leans
  // away from the wider bottom and right margins.
  ASSERT_TRUE(NightProcess_CropRect(1000, 750, IntRect{0, 0, 980, 740}, &c));
  // The width of 980 is used in full. 980 * 750 / 1000 is 735, rounded down to 732 rows, which
  // puts the crop at rows 8 to 740.
  EXPECT_EQ(c.left, 0);
  EXPECT_EQ(c.top, 8);
  EXPECT_EQ(c.right, 980);
  EXPECT_EQ(c.bottom, 740);
  // Every crop keeps the frame's aspect within the rounding to 4 and stays
  // inside the frame.
  cv::RNG rng(3);
  for (int i = 0; i < 200; ++i) {
    const int W = 2 * rng.uniform(100, 1000), H = 2 * rng.uniform(100, 800);
    // Each margin is 0 to 39 pixels and drawn on its own, so the valid area is usually off centre.
    IntRect v{rng.uniform(0, 40), rng.uniform(0, 40), W - rng.uniform(0, 40), H - rng.uniform(0, 40)};
    // Without a crop there is nothing to check, and c could still hold an earlier round's
    // rectangle.
    if (!NightProcess_CropRect(W, H, v, &c)) continue;
    const int cw = c.right - c.left, ch = c.bottom - c.top;
    EXPECT_EQ(cw % 4, 0);
    EXPECT_EQ(ch % 4, 0);
    EXPECT_GE(c.left, 0);
    EXPECT_GE(c.top, 0);
    EXPECT_LE(c.right, W);
    EXPECT_LE(c.bottom, H);
    // The position is held to the frame and the size to the valid area; the two are separate
    // conditions.
    EXPECT_LE(cw, v.right - v.left);
    EXPECT_LE(ch, v.bottom - v.top);
    // Rounding to 4 shifts the aspect a little, most for the smallest crops, hence a tolerance of
    // 3 percent.
    EXPECT_NEAR(static_cast<double>(cw) / ch, static_cast<double>(W) / H, 0.03 * W / H);
  }
}

TEST_F(NightProcess, CropAndZoomEnlargesEachPlaneOfTheCrop) {
  for (u32 fmt : {PIXFMT_NV21, PIXFMT_I420}) {
    const int W = 200, H = 150;
    Frames o(1, W, H, fmt, 6, 4), s(1, W, H, fmt, 2, 5);
    // The stage writes its result over its input, so the planes are saved first and the reference
    // is built from these copies.
    const std::vector<u8> y0 = Plane(o.img[0], 0, W, H);
    const bool planar = fmt == PIXFMT_I420;
    const std::vector<u8> c1 = Plane(o.img[0], 1, planar ? W / 2 : W, H / 2);
    const std::vector<u8> c2 = planar ? Plane(o.img[0], 2, W / 2, H / 2) : std::vector<u8>();
    const IntRect valid{10, 6, 190, 140};
    IntRect c{};
    // The reference needs the rectangle the stage will use, so it is computed here from the same
    // arguments.
    ASSERT_TRUE(NightProcess_CropRect(W, H, valid, &c));
    ASSERT_EQ(NightProcess_CropAndZoom(pool_, 0, &o.img[0], &s.img[0], valid), VL_OK);
    const int cw = c.right - c.left, ch = c.bottom - c.top;
    // Reference: cut the planes with OpenCV, enlarge with the tested resize.
    cv::Mat Y(H, W, CV_8U, const_cast<u8*>(y0.data()));
    // The clone makes the cut rows contiguous, because NightImg_ResizePlane takes sizes but no
    // pitch. Note that it takes heights before widths.
    cv::Mat yc = Y(cv::Rect(c.left, c.top, cw, ch)).clone();
    std::vector<u8> ry(static_cast<size_t>(W) * H);
    NightImg_ResizePlane(nullptr, yc.data, ch, cw, ry.data(), H, W);
    EXPECT_EQ(Plane(o.img[0], 0, W, H), ry);
    cv::Mat U, V;
    if (planar) {
      U = cv::Mat(H / 2, W / 2, CV_8U, const_cast<u8*>(c1.data()));
      V = cv::Mat(H / 2, W / 2, CV_8U, const_cast<u8*>(c2.data()));
    } else {
      cv::Mat uv(H / 2, W / 2, CV_8UC2, const_cast<u8*>(c1.data()));
      std::vector<cv::Mat> ch2;
      cv::split(uv, ch2);
      // U and V only mean the first and second byte of each pair; in NV21 the first is V. The
      // order does not matter here, as the pairs are put together again the same way below.
      U = ch2[0], V = ch2[1];
    }
    // The crop's sides are multiples of 4 and halve exactly. An odd left or top rounds down, so 19
    // would start the chroma at column 9.
    const cv::Rect cr(c.left / 2, c.top / 2, cw / 2, ch / 2);
    cv::Mat uc = U(cr).clone(), vc = V(cr).clone();
    std::vector<u8> ru(static_cast<size_t>(W / 2) * (H / 2)), rv(ru.size());
    NightImg_ResizePlane(nullptr, uc.data, ch / 2, cw / 2, ru.data(), H / 2, W / 2);
    NightImg_ResizePlane(nullptr, vc.data, ch / 2, cw / 2, rv.data(), H / 2, W / 2);
    if (planar) {
      EXPECT_EQ(Plane(o.img[0], 1, W / 2, H / 2), ru);
      EXPECT_EQ(Plane(o.img[0], 2, W / 2, H / 2), rv);
    } else {
      std::vector<u8> inter(static_cast<size_t>(W) * (H / 2));
      for (size_t i = 0; i < ru.size(); ++i) inter[2 * i] = ru[i], inter[2 * i + 1] = rv[i];
      EXPECT_EQ(Plane(o.img[0], 1, W, H / 2), inter);
    }
    // The whole frame as valid rectangle: nothing changes.
    const std::vector<u8> before = Plane(o.img[0], 0, W, H);
    // CropRect finds nothing to cut, and the stage returns success without touching the image,
    // which by now holds the zoomed picture.
    ASSERT_EQ(NightProcess_CropAndZoom(pool_, 0, &o.img[0], &s.img[0], IntRect{0, 0, W, H}), VL_OK);
    EXPECT_EQ(Plane(o.img[0], 0, W, H), before);
    // A resize that cannot get its tables: 4, output untouched.
    MMemTest_FailAllocation(2, 0);
    // The status is kept in rc so that the failure injection can be switched off before anything
    // is checked.
    const i32 rc = NightProcess_CropAndZoom(pool_, 0, &o.img[0], &s.img[0], valid);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(rc, VL_NO_MEMORY);
    EXPECT_EQ(Plane(o.img[0], 0, W, H), before);
    // No work block: the stage is skipped.
    MMemTest_FailAllocation(1, 0);
    // Losing the first allocation counts as success with an uncropped picture, while losing the
    // second, inside the resize, is reported as an error.
    EXPECT_EQ(NightProcess_CropAndZoom(pool_, 0, &o.img[0], &s.img[0], valid), VL_OK);
    MMemTest_FailAllocation(0, 0);
    EXPECT_EQ(Plane(o.img[0], 0, W, H), before);
  }
}

TEST(NightProcessArgs, GuideMaskIsReleasedOnEveryExit) {
  Handle hd;
  Frames f(3, 160, 120, PIXFMT_NV21), o(1, 160, 120, PIXFMT_NV21);
  // Fusion is on, so the last part releases the mask after a real fusion run and not after a plain
  // copy.
  NightParam p = Quiet(2);
  // Argument failure.
  hd.InstallMask();
  // Each part installs a new mask, because the run before it has already released the old one,
  // even when it failed.
  f.list.count = 13;
  EXPECT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), VL_BAD_ARG);
  EXPECT_EQ(hd.h->guideMask, nullptr);
  f.list.count = 3;
  // The pool cannot be created (its first allocation fails).
  hd.InstallMask();
  MMemTest_FailAllocation(1, 0);
  // A pool that cannot be created has its own status, different from VL_NO_MEMORY.
  const i32 rc = Night_Process(hd.h, &p, &f.list, &o.img[0]);
  MMemTest_FailAllocation(0, 0);
  EXPECT_EQ(rc, NIGHT_PROCESS_POOL);
  EXPECT_EQ(hd.h->guideMask, nullptr);
  // Success.
  hd.InstallMask();
  EXPECT_EQ(Night_Process(hd.h, &p, &f.list, &o.img[0]), VL_OK);
  EXPECT_EQ(hd.h->guideMask, nullptr);
}
