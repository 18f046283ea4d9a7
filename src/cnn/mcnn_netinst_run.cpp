// Network instance runs: the inputs each processing kind feeds, the back end
// it runs on, the mask updates and the byte map.
#include <cmath>
#include <cstring>

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "cnn/mcnn_gpu.h"
#include "cnn/mcnn_netinst_steps.h"
#include "common/imgprim_filter3x3.h"
#include "common/imgprim_resize.h"
#include "platform/mmem_scoped.h"

namespace {

// Plane geometry of one net size. Both pitches count elements, not bytes, so the same numbers
// index float planes directly.
struct Geo {
  i32 W, H, rowPitch, planePitch;
};

Geo GeoOf(const McnnNetInst* inst) {
  Geo g;
  g.W = static_cast<i32>(inst->iNetInpWth);
  g.H = static_cast<i32>(inst->iNetInpHgt);
  // Rows are rounded up to a multiple of 4 values: a width of 162 gives 164, a width of 160 stays
  // 160.
  g.rowPitch = (g.W + 3) & ~3;
  g.planePitch = g.rowPitch * g.H;
  return g;
}

// Describes one input or output plane set without copying it, so `data` has to stay alive until
// the forward returns. `name` must point to a full MCNN_NAME_LEN buffer, because that many bytes
// are copied whatever the string's length.
SuperNetImg Entry(const char* name, i32 elem, i32 C, const Geo& g, const void* data) {
  SuperNetImg e{};
  e.iElemType = elem;
  std::memcpy(e.acImgName, name, MCNN_NAME_LEN);
  e.iImgChnl = C;
  e.iImgHgt = g.H;
  e.iImgWth = g.W;
  e.iRowPitch = g.rowPitch;
  e.iPlanePitch = g.planePitch;
  e.pvdData = const_cast<void*>(data);
  return e;
}

enum class Backend { kCpu, kGpu };
// What a run leaves in pu8MaskA for the next one: nothing new, 127 or 0, or 1 or 0.
enum class After { kNone, kBinarise, kSplit };
// kBytes passes the caller's image as it is. The others build float planes: (v - mean) / scale, -1
// to 1 for kSigned and 0 to 1 for kUnit.
enum class Conv { kBytes, kMeanScale, kSigned, kUnit };  // how the image goes in

// Float planes of the image's bytes: plane k holds byte k of every pixel.
float* FloatImage(MMemOwnedList* own, const u8* image, const Geo& g, Conv conv, float mean, float scale) {
  float* f = own->Array<float>(static_cast<size_t>(3) * g.planePitch);
  if (!f) return nullptr;
  for (i32 k = 0; k < 3; ++k)
    for (i32 y = 0; y < g.H; ++y)
      for (i32 x = 0; x < g.W; ++x) {
        // The image is interleaved and dense while the result is planar and pitched. At 160 x 160,
        // byte 1 of the pixel at x = 2, y = 1 is read from (160 + 2) * 3 + 1 = 487 and written to
        // 25600 + 160 + 2 = 25762.
        const float v = image[(static_cast<size_t>(y) * g.W + x) * 3 + k];
        float r;
        // The only conversion that uses mean and scale; the set-up callback has to leave a
        // non-zero fInpScale for the kinds that take it.
        if (conv == Conv::kMeanScale)
          r = (v - mean) / scale;
        else if (conv == Conv::kSigned)
          r = 2.0f * v / 255.0f - 1.0f;
        else
          r = v / 255.0f;
        f[static_cast<size_t>(k) * g.planePitch + static_cast<size_t>(y) * g.rowPitch + x] = r;
      }
  return f;
}

// A byte plane as float values times `k`, at the planes' pitch.
float* FloatPlane(MMemOwnedList* own, const u8* p, const Geo& g, float k) {
  float* f = own->Array<float>(static_cast<size_t>(g.planePitch));
  if (!f) return nullptr;
  for (i32 y = 0; y < g.H; ++y)
    for (i32 x = 0; x < g.W; ++x)
      f[static_cast<size_t>(y) * g.rowPitch + x] = static_cast<float>(p[static_cast<size_t>(y) * g.W + x]) * k;
  return f;
}

// Feeds the result back: pu8MaskA is overwritten after a successful forward, and kinds that take A
// as an input see it on their next run. Compares planes 0 and 1, so `out` must hold two planes.
void UpdateA(McnnNetInst* inst, const float* out, const Geo& g, After after) {
  if (after == After::kNone) return;
  for (i32 y = 0; y < g.H; ++y)
    for (i32 x = 0; x < g.W; ++x) {
      const size_t at = static_cast<size_t>(y) * g.rowPitch + x;
      const float p0 = out[at], p1 = out[g.planePitch + at];
      u8& a = inst->pu8MaskA[static_cast<size_t>(y) * g.W + x];
      // The two modes mark opposite sides. With p0 = 0.3 and p1 = 0.7 kBinarise stores 127 and
      // kSplit stores 0; a tie also gives 127 and 0.
      a = after == After::kBinarise ? (p0 - p1 <= 0.0f ? 127 : 0) : (p0 > p1 ? 1 : 0);
    }
}

u32 Forward(Backend be, PST_MCNNNETCL* nets, SuperNetInOut* io) {
  if (be == Backend::kCpu) return mcSuperNetCLForward(nets, 1, io);
  return mcSuperNetCLForward_cl(nets, 1, io);
}

// One plain forward with the kind's inputs. extra: further inputs in
// order ('A', 'B', 'M', 'a' = A as floats 0..255, 'b' = B / 255 as floats).
u32 RunKind(McnnNetInst* inst, const u8* image, float* out, Backend be, Conv conv, const char* extra, After after,
            bool needReady, bool needM, i32 threads) {
  // iMaskReady is only read here. The caller raises it, and these kinds return 2 until it does.
  if (needReady && inst->iMaskReady < 1) return VL_BAD_ARG;
  if (needM && !inst->stMaskImg.pu8Plane[0]) return VL_BAD_ARG;
  const Geo g = GeoOf(inst);
  // The list has to outlive the forward, since the io record holds bare pointers to the float
  // planes allocated from it.
  MMemOwnedList own(inst->hMemHandle);
  SuperNetInOut io{};
  if (conv == Conv::kBytes) {
    io.astInpImg[0] = Entry(inst->acInpName0, MCNN_ELEM_U8, 3, g, image);
  } else {
    const float* f = FloatImage(&own, image, g, conv, inst->fInpMean, inst->fInpScale);
    if (!f) return VL_NO_MEMORY;
    io.astInpImg[0] = Entry(inst->acInpName0, MCNN_ELEM_F32, 3, g, f);
  }
  // n counts the image as input 0, and there are names for two more, which is why the loop stops
  // at 3. For "BM", plane B goes in as input 1 under acInpName1 and the grey mask as input 2 under
  // acInpName2.
  i32 n = 1;
  const char* names[2] = {inst->acInpName1, inst->acInpName2};
  for (const char* e = extra; *e && n < 3; ++e, ++n) {
    const char* name = names[n - 1];
    switch (*e) {
      case 'A': io.astInpImg[n] = Entry(name, MCNN_ELEM_U8, 1, g, inst->pu8MaskA); break;
      case 'B': io.astInpImg[n] = Entry(name, MCNN_ELEM_U8, 1, g, inst->pu8MaskB); break;
      case 'M': io.astInpImg[n] = Entry(name, MCNN_ELEM_U8, 1, g, inst->stMaskImg.pu8Plane[0]); break;
      default: {
        // A keeps its stored values as floats, so the 1 written by kSplit is fed back as 1.0,
        // while B is scaled to 0 to 1. A letter other than the listed ones ends up here as B.
        const float* f = FloatPlane(&own, *e == 'a' ? inst->pu8MaskA : inst->pu8MaskB, g, *e == 'a' ? 1.0f : 1.0f / 255.0f);
        if (!f) return VL_NO_MEMORY;
        io.astInpImg[n] = Entry(name, MCNN_ELEM_F32, 1, g, f);
      }
    }
  }
  io.iInpImgNum = n;
  io.iOutImgNum = 1;
  // The entry announces iNetOutChnl channels, while the callers' buffer has at least two planes
  // whatever that count is.
  io.astOutImg[0] = Entry(inst->acOutName0, MCNN_ELEM_F32, static_cast<i32>(inst->iNetOutChnl), g, out);
  io.iThreadNum = threads;
  const u32 st = Forward(be, be == Backend::kCpu ? inst->pstNetCpu : inst->pstNetCL, &io);
  // On a failed forward the mask stays as the last good run left it.
  if (st != 0) return st;
  UpdateA(inst, out, g, after);
  return VL_OK;
}

}  // namespace

// Takes A as an input and rewrites it afterwards, so the result of one run depends on the runs
// before it.
u32 mcNetInstKind2(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kCpu, Conv::kBytes, "AB", After::kBinarise, true, false, i->iThreadNum);
}
u32 mcNetInstKind3(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kBytes, "BM", After::kNone, true, true, 0);
}
// Rewrites A although it does not feed it to its own net.
u32 mcNetInstKind4(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kCpu, Conv::kBytes, "BM", After::kBinarise, true, true, i->iThreadNum);
}
u32 mcNetInstKind5(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kBytes, "AB", After::kBinarise, true, false, 0);
}
// Needs the grey mask plane but not the ready flag, so it can run before the caller raises
// iMaskReady.
u32 mcNetInstKind6(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kBytes, "AM", After::kBinarise, false, true, 0);
}
u32 mcNetInstKind7(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kCpu, Conv::kBytes, "B", After::kNone, true, false, i->iThreadNum);
}
u32 mcNetInstKind8(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kBytes, "B", After::kNone, true, false, 0);
}
u32 mcNetInstKind11(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kCpu, Conv::kBytes, "A", After::kBinarise, false, false, i->iThreadNum);
}
u32 mcNetInstKind12(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kBytes, "A", After::kBinarise, false, false, 0);
}
u32 mcNetInstKind15(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kMeanScale, "", After::kNone, false, false, 0);
}
// Works without the ready flag: A is zeroed at creation, so the first run feeds zeros and later
// ones the 0 or 1 of the previous split.
u32 mcNetInstKind16(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kMeanScale, "a", After::kSplit, false, false, 0);
}
u32 mcNetInstKind18(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kGpu, Conv::kSigned, "ab", After::kSplit, true, false, 0);
}
u32 mcNetInstKind19(McnnNetInst* i, const u8* im, float* o) {
  return RunKind(i, im, o, Backend::kCpu, Conv::kUnit, "", After::kNone, false, false, 0);
}

u32 mcNetInstResizeRgb(const u8* src, i32 srcW, i32 srcH, u8* dst, i32 dstW, i32 dstH) {
  MMemOwnedList own(0);
  // A width of 0 or less still gets a small positive allocation; the width itself goes to the
  // primitive unchanged.
  u8* work = static_cast<u8*>(own.Alloc(static_cast<size_t>(16) * (dstW > 0 ? dstW : 1)));
  if (!work) return VL_NO_MEMORY;
  const i32 st = ImgPrim_ResizeBilinearB(work, 16 * dstW, src, srcW, srcH, srcW * 3, dst, dstW, dstH, dstW * 3);
  return static_cast<u32>(st);
}

// Two GPU nets: a coarse pass at the first net's size gives a trimap that
// the second net refines at the instance size.
u32 mcNetInstKind1(McnnNetInst* inst, const u8* image, float* out) {
  const Geo g = GeoOf(inst);
  const i32 w0 = static_cast<i32>(inst->iNet0Wth), h0 = static_cast<i32>(inst->iNet0Hgt);
  // The first net's size is separate from the registry size, so a set-up that leaves it at 0 is
  // refused here.
  if (w0 < 1 || h0 < 1) return VL_BAD_ARG;
  MMemOwnedList own(inst->hMemHandle);
  const size_t n0 = static_cast<size_t>(w0) * h0;
  u8* small = own.Array<u8>(n0 * 3);
  if (!small) return VL_NO_MEMORY;
  // The whole image is stretched to the first net's size; the aspect ratio is not kept.
  u32 st = mcNetInstResizeRgb(image, g.W, g.H, small, w0, h0);
  if (st != 0) return st;
  // The first net needs its own pitches: a width of 90 gives rows of 92 values.
  Geo g0{w0, h0, (w0 + 3) & ~3, ((w0 + 3) & ~3) * h0};
  const float* f0 = FloatImage(&own, small, g0, Conv::kUnit, 0, 1);
  // The first net has two output planes, of which only plane 0 is read below.
  float* o0 = own.Array<float>(static_cast<size_t>(2) * g0.planePitch);
  if (!f0 || !o0) return VL_NO_MEMORY;
  SuperNetInOut io{};
  io.iInpImgNum = 1;
  io.iOutImgNum = 1;
  io.astInpImg[0] = Entry(inst->acInpName0, MCNN_ELEM_F32, 3, g0, f0);
  io.astOutImg[0] = Entry(inst->acOutName0, MCNN_ELEM_F32, 2, g0, o0);
  st = mcSuperNetCLForward_cl(inst->pstNetCL, 1, &io);
  if (st != 0) return st;
  u8* sure = own.Array<u8>(n0);
  u8* band = own.Array<u8>(n0);
  u8* scratch = own.Array<u8>(n0);
  u8* trimap = own.Array<u8>(n0);
  u8* tri = own.Array<u8>(static_cast<size_t>(g.W) * g.H);
  u8* work = own.Array<u8>(static_cast<size_t>(12) * g.W);
  if (!sure || !band || !scratch || !trimap || !tri || !work) return VL_NO_MEMORY;
  for (i32 y = 0; y < h0; ++y)
    for (i32 x = 0; x < w0; ++x) {
      const float p = o0[static_cast<size_t>(y) * g0.rowPitch + x];
      const size_t at = static_cast<size_t>(y) * w0 + x;
      // The two thresholds nest, so a sure pixel is also in the band. A value of 0.1 sets both,
      // 0.5 only the band and 0.97 neither.
      sure[at] = p < 0.15f ? 255 : 0;
      band[at] = p < 0.95f ? 255 : 0;
    }
  // Growing the band by a pixel and shrinking the sure area by two widens the undecided zone on
  // both sides of the edge, leaving the second net more pixels to settle.
  ImgPrim_Dilate3x3U8(band, band, scratch, w0, h0);
  ImgPrim_Erode3x3U8(sure, sure, scratch, w0, h0);
  ImgPrim_Erode3x3U8(sure, sure, scratch, w0, h0);
  // `sure` has to be tested first, because its pixels normally lie in the band too and would
  // otherwise become 127.
  for (size_t k = 0; k < n0; ++k) trimap[k] = sure[k] == 255 ? 255 : band[k] == 255 ? 127 : 0;
  // Bilinear scaling adds values between the three levels, such as 191 halfway between 127 and
  // 255. The exact tests for 255 and 0 at the end therefore skip these blended edges.
  const i32 rs = ImgPrim_ResizeBilinearU8(work, 12 * g.W, trimap, w0, h0, w0, tri, g.W, g.H, g.W);
  if (rs != 0) return static_cast<u32>(rs);
  const float* full = FloatImage(&own, image, g, Conv::kUnit, 0, 1);
  const float* triF = FloatPlane(&own, tri, g, 1.0f / 255.0f);
  if (!full || !triF) return VL_NO_MEMORY;
  SuperNetInOut io2{};
  io2.iInpImgNum = 2;
  io2.iOutImgNum = 1;
  // The instance's second and third input names belong to the second net: the full-size image,
  // then the trimap scaled to 0 to 1.
  io2.astInpImg[0] = Entry(inst->acInpName1, MCNN_ELEM_F32, 3, g, full);
  io2.astInpImg[1] = Entry(inst->acInpName2, MCNN_ELEM_F32, 1, g, triF);
  io2.astOutImg[0] = Entry(inst->acOutName1, MCNN_ELEM_F32, 1, g, out);
  st = mcSuperNetCLForward_cl(inst->pstNetCL2, 1, &io2);
  if (st != 0) return st;
  for (i32 y = 0; y < g.H; ++y)
    for (i32 x = 0; x < g.W; ++x) {
      const u8 t = tri[static_cast<size_t>(y) * g.W + x];
      float& v = out[static_cast<size_t>(y) * g.rowPitch + x];
      // Where the trimap is certain it overrides the second net; the net's own value survives only
      // for trimap values 1 to 254.
      if (t == 255) v = 1.0f;
      if (t == 0) v = 0.0f;
    }
  return VL_OK;
}

namespace {

// The kind's forward into `out`; 2 for kinds without a run path.
u32 RunForward(McnnNetInst* inst, const u8* image, float* out, bool u8Run) {
  // The kind is looked up from iNetId on each run, so a set-up callback that changes the id also
  // changes the path taken here.
  switch (mcNetInstGetKind(inst->iNetId)) {
    case 0: return RunKind(inst, image, out, Backend::kCpu, Conv::kBytes, "", After::kNone, false, false, inst->iThreadNum);
    case 1: return mcNetInstKind1(inst, image, out);
    case 2: return mcNetInstKind2(inst, image, out);
    case 3: return mcNetInstKind3(inst, image, out);
    case 4: return mcNetInstKind4(inst, image, out);
    case 5: return mcNetInstKind5(inst, image, out);
    case 6: return mcNetInstKind6(inst, image, out);
    case 7: return mcNetInstKind7(inst, image, out);
    case 8: return mcNetInstKind8(inst, image, out);
    case 11: return mcNetInstKind11(inst, image, out);
    case 12: return mcNetInstKind12(inst, image, out);
    case 14: return RunKind(inst, image, out, Backend::kGpu, Conv::kBytes, "", After::kNone, false, false, 0);
    case 15: return mcNetInstKind15(inst, image, out);
    case 16: return mcNetInstKind16(inst, image, out);
    // The float run passes u8Run as false and gets status 2 for this kind before any forward.
    case 18: return u8Run ? mcNetInstKind18(inst, image, out) : static_cast<u32>(VL_BAD_ARG);
    case 19: return mcNetInstKind19(inst, image, out);
    // MCNN_KIND_NONE ends here, so an id without a registry row can have an instance but cannot be
    // run.
    default: return VL_BAD_ARG;
  }
}

// Ids for which planes 0 and 1 trade places. The byte run and the float run both ask this, so the
// two outputs agree on which plane comes first.
bool Swapped(i32 id) { return id == 25 || id == 28 || id == 29 || id == 30; }

// Output planes of a run: at least two, at the instance's pitches.
u32 OutputPlanes(const McnnNetInst* inst) { return inst->iNetOutChnl > 2 ? inst->iNetOutChnl : 2u; }

}  // namespace

u32 mcNetInstRunU8(McnnNetInst* inst, const u8* image, u64, u8* output, u64) {
  if (!inst || !image || !output) return VL_BAD_ARG;
  const Geo g = GeoOf(inst);
  MMemOwnedList own(inst->hMemHandle);
  // Zeroed, and never fewer than two planes, because the loop below reads plane 1 even for a net
  // with one channel; that plane then counts as 0.
  float* out = own.ZeroArray<float>(static_cast<size_t>(OutputPlanes(inst)) * g.planePitch);
  if (!out) return VL_NO_MEMORY;
  const u32 st = RunForward(inst, image, out, true);
  if (st != VL_OK) return st;
  const i32 id = inst->iNetId;
  const size_t n = static_cast<size_t>(g.W) * g.H;
  // This id uses plane 0 directly as a 0 to 1 value, clamped and truncated but not stretched: 0.5
  // gives 127.5 and is stored as 127.
  if (id == 18) {
    for (i32 y = 0; y < g.H; ++y)
      for (i32 x = 0; x < g.W; ++x) {
        const double v = static_cast<double>(out[static_cast<size_t>(y) * g.rowPitch + x]) * 255.0;
        output[static_cast<size_t>(y) * g.W + x] = static_cast<u8>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<i32>(v));
      }
    return VL_OK;
  }
  // The values are kept because the stretch needs the minimum and maximum of the whole map before
  // it can write a byte.
  double* v = own.Array<double>(n);
  if (!v) return VL_NO_MEMORY;
  double M = 0.0, m = 0.0;
  for (i32 y = 0; y < g.H; ++y)
    for (i32 x = 0; x < g.W; ++x) {
      const size_t at = static_cast<size_t>(y) * g.rowPitch + x;
      // Two-class softmax reduced to one exponential. For x0 = 1 and x1 = 3 the unswapped form
      // gives 1 / (1 + e^-2), about 0.88. A huge difference makes exp infinite and p 0, where the
      // two-exponential quotient could become infinity over infinity.
      const double x0 = out[at], x1 = out[g.planePitch + at];
      double p;
      if (id == 17)
        p = x1;
      else if (Swapped(id))
        p = 1.0 / (1.0 + std::exp(x1 - x0));  // e^x0 / (e^x0 + e^x1)
      else
        p = 1.0 / (1.0 + std::exp(x0 - x1));  // e^x1 / (e^x1 + e^x0)
      const size_t k = static_cast<size_t>(y) * g.W + x;
      v[k] = p;
      // The first pixel seeds both limits, so the starting 0.0 values never take part.
      if (k == 0 || p < m) m = p;
      if (k == 0 || p > M) M = p;
    }
  // Matters only for id 17, whose raw values can be negative. With values from -3 to -1 the top
  // becomes 0, and -1 maps to 2 * 255 / 3 = 170 instead of 255.
  if (M < 0) M = 0;
  for (size_t k = 0; k < n; ++k) {
    // Stretches the map to its own range, so 255 means the highest value of this image and not
    // certainty: with limits 0.2 and 0.8, 0.5 becomes 127. A flat map gives all zeros instead of a
    // division by zero.
    const double b = M == m ? 0.0 : (v[k] - m) * 255.0 / (M - m);
    output[k] = static_cast<u8>(b <= 0 ? 0 : b >= 255 ? 255 : static_cast<i32>(b));
  }
  return VL_OK;
}

u32 mcNetInstRunF32(McnnNetInst* inst, const u8* image, u64, float* output, u64) {
  if (!inst || !image || !output) return VL_BAD_ARG;
  const Geo g = GeoOf(inst);
  MMemOwnedList own(inst->hMemHandle);
  float* out = own.ZeroArray<float>(static_cast<size_t>(OutputPlanes(inst)) * g.planePitch);
  if (!out) return VL_NO_MEMORY;
  const u32 st = RunForward(inst, image, out, false);
  if (st != VL_OK) return st;
  const size_t n = static_cast<size_t>(g.W) * g.H;
  // Writes iNetOutChnl planes one after another without row padding, so `output` needs iNetOutChnl
  // x width x height floats.
  for (u32 c = 0; c < inst->iNetOutChnl; ++c) {
    // For a swapped id, output plane 0 comes from net plane 1 and plane 1 from net plane 0; planes
    // from 2 on keep their place.
    const u32 from = Swapped(inst->iNetId) && c < 2 ? 1 - c : c;
    for (i32 y = 0; y < g.H; ++y)
      std::memcpy(output + c * n + static_cast<size_t>(y) * g.W,
                  out + from * static_cast<size_t>(g.planePitch) + static_cast<size_t>(y) * g.rowPitch,
                  static_cast<size_t>(g.W) * sizeof(float));
  }
  return VL_OK;
}
