// Concat, slice, permute, flatten and reshape on the device: planning
// checks, the pairwise drivers of concat and slice, their launchers and the
// layer entries. Kernel sources: mcnn_cl_shape_src.cpp.
#include "cnn/opencl/mcnn_cl_shape.h"

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_concat.h"
#include "cnn/opencl/mcnn_cl_param_flatten.h"
#include "cnn/opencl/mcnn_cl_param_permute.h"
#include "cnn/opencl/mcnn_cl_param_reshape.h"
#include "cnn/opencl/mcnn_cl_param_slice.h"
#include "platform/android_log.h"

namespace {

i32 Round4(i32 v) { return (v + 3) & ~3; }
size_t Texels(i32 v) { return static_cast<size_t>((v + 3) >> 2); }
size_t Halves(i32 v) { return static_cast<size_t>((v + 1) >> 1); }
size_t Sz(i32 v) { return static_cast<size_t>(v > 0 ? v : 0); }

i64 Count(const McnnClImg& m) {
  return m.iKind == 1 ? static_cast<i64>(m.iImgWth) : static_cast<i64>(m.iImgChnl) * m.iImgHgt * m.iImgWth;
}

bool Bound(const McnnClImg* m) { return m && m->pmcImgBuf && m->pmcImgBuf->img; }

// A launch whose images are missing is not made; its op slot is passed so
// the ops after it keep their kernels.
u32 SkipOp(McnnClNetInfo* ni) {
  if (ni->iOpIdx >= 0 && ni->iOpIdx < ni->iOpNum) ++ni->iOpIdx;
  MCNN_CL_LOG("Pick Img Buffer Err: image missing \n");
  return MCNN_CL_ERR_DEVICE;
}

bool CursorOk(const McnnClNetInfo* ni) { return ni->pCLOpKnl && ni->iOpIdx >= 0 && ni->iOpIdx < ni->iOpNum; }

// One launch of the protocol without its periodic flush; `flushAfter` makes
// a clFlush after a successful enqueue (the flush counter untouched).
u32 Run(McnnClNetInfo* ni, McnnClKernel kernel, std::initializer_list<McnnClArg> args, const size_t gl[3],
        const size_t lo[3], bool flushAfter) {
  const u32 st = mcClLaunch(ni, kernel, args, gl, lo, false);
  if (st == 0 && flushAfter) clFlush(ni->stCL.queue);
  return st;
}

const size_t kL1[3] = {8, 1, 1};
const size_t kL2[3] = {8, 8, 1};
const size_t kL3[3] = {8, 8, 8};
const size_t kL4[3] = {4, 4, 4};

// Size of a record along the axis of a code.
i32 Along(const McnnClImg& m, i32 code) {
  switch (code) {
    case 768: return m.iImgChnl;
    case 512:
    case 769: return m.iImgHgt;
    default: return m.iImgWth;
  }
}
void SetAlong(McnnClImg* m, i32 code, i32 v) {
  if (code == 768)
    m->iImgChnl = v;
  else if (code == 512 || code == 769)
    m->iImgHgt = v;
  else
    m->iImgWth = v;
  m->iImgPitch = Round4(m->iImgWth);
  m->iPlaneSize = m->iImgPitch * m->iImgHgt;
}

// Member index 0..5 of a code with the kind it needs; -1 for none.
i32 Member(i32 code, i32 kind) {
  static const i32 kCodes[6] = {256, 512, 513, 768, 769, 770};
  static const i32 kKinds[6] = {1, 2, 2, 3, 3, 3};
  for (i32 k = 0; k < 6; ++k)
    if (code == kCodes[k] && kind == kKinds[k]) return k;
  return -1;
}

// An intermediate record: `shape`'s kind and sizes under a reserved id,
// bound to its pond image.
u32 Inter(McnnClNetInfo* ni, u32 id, const McnnClImg& shape, McnnClImg* r) {
  *r = shape;
  r->iImgID = id;
  r->pmcImgBuf = nullptr;
  return mcPickCLImgFromPond(ni, r);
}

typedef u32 (*ConcatFn)(McnnClNetInfo*, McnnClImg*, McnnClImg*, McnnClImg*);
typedef u32 (*SplitFn)(McnnClNetInfo*, McnnClImg*, McnnClImg*, McnnClImg*);

const char* const kConcatNames[6] = {"ConCatKnlExeDim1Axis0", "ConCatKnlExeDim2Axis0", "ConCatKnlExeDim2Axis1",
                                     "ConCatKnlExeDim3Axis0", "ConCatKnlExeDim3Axis1", "ConCatKnlExeDim3Axis2"};
const ConcatFn kConcatFns[6] = {ConCatKnlExeDim1Axis0, ConCatKnlExeDim2Axis0, ConCatKnlExeDim2Axis1,
                                ConCatKnlExeDim3Axis0, ConCatKnlExeDim3Axis1, ConCatKnlExeDim3Axis2};

// Concat through the intermediates: A = 0 + 1, then the previous result
// (A for even i, B for odd i) and input i into the other one, the last
// step into the output.
u32 ConcatChain(McnnClNetInfo* ni, u32 ida, u32 idb, i32 code, i32 member, McnnClImgList* in, McnnClImg* out) {
  const ConcatFn fn = kConcatFns[member];
  McnnClImg* x = in->pstImg;
  const i32 n = in->iNum;
  u32 st = 0;
  if (n == 2) {
    st = fn(ni, &x[0], &x[1], out);
    if (st != 0) MCNN_CL_LOG("%s Err! %x \n", kConcatNames[member], st);
    return st;
  }
  McnnClImg r[2];
  const u32 pa = Inter(ni, ida, *out, &r[0]);
  const u32 pb = Inter(ni, idb, *out, &r[1]);
  McnnClImg* prev = &r[0];
  SetAlong(prev, code, Along(x[0], code) + Along(x[1], code));
  u32 s = fn(ni, &x[0], &x[1], prev);
  if (s != 0) MCNN_CL_LOG("%s Err! %x \n", kConcatNames[member], s);
  st |= s;
  for (i32 i = 2; i < n; ++i) {
    McnnClImg* dst = i == n - 1 ? out : &r[(i & 1) == 0 ? 1 : 0];
    if (dst != out) SetAlong(dst, code, Along(*prev, code) + Along(x[i], code));
    s = fn(ni, prev, &x[i], dst);
    if (s != 0) MCNN_CL_LOG("%s Err! %x \n", kConcatNames[member], s);
    st |= s;
    prev = dst;
  }
  mcReleasePondImg_cl(&r[0]);
  mcReleasePondImg_cl(&r[1]);
  return st | pa | pb;
}

// How a slice member meets a failed pond pick and a failed split.
enum PickRule { kPickGoOn, kPickStop, kPickStopOwnName };

// Slice through the intermediates: the rest (the input first) is cut into
// output k and the next rest (B for even k, A for odd k); the last rest
// into the last two outputs.
u32 SliceChain(McnnClNetInfo* ni, u32 ida, u32 idb, i32 code, McnnClImg* in, McnnClImgList* out, SplitFn fn,
               const char* subName, PickRule rule) {
  const i32 m = out->iNum;
  McnnClImg* o = out->pstImg;
  if (m < 2 || !o) {
    MCNN_CL_LOG("Slice iDims or iAxis param err \n");
    return MCNN_CL_ERR_SLICE_PARAM;
  }
  if (m == 2) {
    const u32 st = fn(ni, in, &o[0], &o[1]);
    if (st != 0) MCNN_CL_LOG("%s Err! %x \n", subName, st);
    return st;
  }
  McnnClImg r[2];
  const u32 pa = Inter(ni, ida, *in, &r[0]);
  const u32 pb = Inter(ni, idb, *in, &r[1]);
  if ((pa | pb) != 0) {
    if (rule == kPickStopOwnName) MCNN_CL_LOG("mcPickCLImgFromPond Err! %x \n", pa | pb);
    else MCNN_CL_LOG("Pick or Reuse CLImg_GPU Err! %x \n", pa | pb);
    if (rule != kPickGoOn) {
      mcReleasePondImg_cl(&r[0]);
      mcReleasePondImg_cl(&r[1]);
      return pa | pb;
    }
  }
  McnnClImg* rest = in;
  u32 st = 0;
  for (i32 k = 0; k + 2 < m; ++k) {
    McnnClImg* next = &r[(k & 1) == 0 ? 1 : 0];
    SetAlong(next, code, Along(*rest, code) - Along(o[k], code));
    st = fn(ni, rest, &o[k], next);
    if (st != 0) {
      MCNN_CL_LOG("%s Err! %x \n", subName, st);
      if (rule == kPickStopOwnName) {
        mcReleasePondImg_cl(&r[0]);
        mcReleasePondImg_cl(&r[1]);
        return st;
      }
    }
    rest = next;
  }
  st = fn(ni, rest, &o[m - 2], &o[m - 1]);
  if (st != 0) MCNN_CL_LOG("%s Err! %x \n", subName, st);
  mcReleasePondImg_cl(&r[0]);
  mcReleasePondImg_cl(&r[1]);
  return st;
}

u32 ConcatOne(McnnClNetInfo* ni, i32 group, i32 slot, McnnClImg* a, McnnClImg* b, McnnClImg* out, i32 first,
              const size_t gl[3], const size_t lo[3], bool flushAfter) {
  if (!Bound(a) || !Bound(b) || !Bound(out)) return SkipOp(ni);
  return Run(ni, McnnClKernelAt(group, slot),
             {McnnClA(a->pmcImgBuf->img), McnnClA(b->pmcImgBuf->img), McnnClA(first), McnnClA(out->pmcImgBuf->img)},
             gl, lo, flushAfter);
}

u32 SplitOne(McnnClNetInfo* ni, i32 slot, McnnClImg* in, McnnClImg* o0, McnnClImg* o1, i32 first, const size_t gl[3],
             const size_t lo[3]) {
  if (!Bound(in) || !Bound(o0) || !Bound(o1)) return SkipOp(ni);
  return Run(ni, McnnClKernelAt(11, slot),
             {McnnClA(in->pmcImgBuf->img), McnnClA(first), McnnClA(o0->pmcImgBuf->img), McnnClA(o1->pmcImgBuf->img)},
             gl, lo, true);
}

}  // namespace

// --- Concat ---

u32 ConCatKnlExeDim1Axis0(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out) {
  const size_t gl[3] = {Texels(out->iImgWth), 1, 1};
  return ConcatOne(ni, 11, 0, a, b, out, a->iImgWth, gl, kL1, false);
}
u32 ConCatKnlExeDim2Axis0(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out) {
  const size_t gl[3] = {Texels(out->iImgWth), Sz(out->iImgHgt), 1};
  return ConcatOne(ni, 11, 1, a, b, out, a->iImgHgt, gl, kL2, true);
}
u32 ConCatKnlExeDim2Axis1(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out) {
  const size_t gl[3] = {Texels(out->iImgWth), Sz(out->iImgHgt), 1};
  return ConcatOne(ni, 11, 2, a, b, out, a->iImgWth, gl, kL2, true);
}
u32 ConCatKnlExeDim3Axis0(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out) {
  const size_t gl[3] = {Texels(out->iImgWth), Sz(out->iImgHgt), Sz(out->iImgChnl)};
  return ConcatOne(ni, 11, 3, a, b, out, a->iImgChnl, gl, kL3, false);
}
u32 ConCatKnlExeDim3Axis1(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out) {
  const size_t gl[3] = {Texels(out->iImgWth), Sz(out->iImgHgt), Sz(out->iImgChnl)};
  return ConcatOne(ni, 11, 4, a, b, out, a->iImgHgt, gl, kL3, true);
}
u32 ConCatKnlExeDim3Axis2(McnnClNetInfo* ni, McnnClImg* a, McnnClImg* b, McnnClImg* out) {
  const size_t gl[3] = {Texels(out->iImgWth), Sz(out->iImgHgt), Sz(out->iImgChnl)};
  return ConcatOne(ni, 11, 5, a, b, out, a->iImgWth, gl, kL3, true);
}

u32 mcConcatInter_cl(McnnClNetInfo* ni, u32 interA, u32 interB, i32 axisCode, McnnClImgList* in, McnnClImg* out) {
  const i32 member = in && in->pstImg && in->iNum >= 2 && out ? Member(axisCode, in->pstImg[0].iKind) : -1;
  if (member < 0) {
    MCNN_CL_LOG("Concat iDims or iAxis param err Dim:[%d] AXIS:[%d] \n", axisCode >> 8, axisCode & 0xFF);
    return MCNN_CL_ERR_CONCAT_PARAM;
  }
  return ConcatChain(ni, interA, interB, axisCode, member, in, out);
}

// --- Slice ---

u32 mcSliceDim1AxisWSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1) {
  const size_t gl[3] = {Texels(in->iImgWth), 1, 1};
  return SplitOne(ni, 6, in, o0, o1, o0->iImgWth, gl, kL1);
}
u32 mcSliceDim2AxisHSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1) {
  const size_t gl[3] = {Texels(in->iImgWth), Sz(in->iImgHgt), 1};
  const size_t lo[3] = {1, 1, 1};
  return SplitOne(ni, 7, in, o0, o1, o0->iImgHgt, gl, lo);
}
u32 mcSliceDim2AxisWSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1) {
  const size_t gl[3] = {Texels(in->iImgWth), Sz(in->iImgHgt), 1};
  return SplitOne(ni, 8, in, o0, o1, o0->iImgWth, gl, kL2);
}
u32 mcSliceDim3AxisCSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1) {
  const size_t gl[3] = {Texels(in->iImgWth), Halves(in->iImgHgt), Sz(in->iImgChnl)};
  return SplitOne(ni, 9, in, o0, o1, o0->iImgChnl, gl, kL3);
}
u32 mcSliceDim3AxisHSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1) {
  const size_t gl[3] = {Texels(in->iImgWth), Sz(in->iImgHgt), Halves(in->iImgChnl)};
  return SplitOne(ni, 10, in, o0, o1, o0->iImgHgt, gl, kL3);
}
u32 mcSliceDim3AxisWSubKnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* o0, McnnClImg* o1) {
  const size_t gl[3] = {Texels(in->iImgWth), Sz(in->iImgHgt), Sz(in->iImgChnl)};
  return SplitOne(ni, 11, in, o0, o1, o0->iImgWth, gl, kL3);
}

u32 mcSliceDim1AxisWKnlExe(McnnClNetInfo* ni, u32 a, u32 b, McnnClImg* in, McnnClImgList* out) {
  return SliceChain(ni, a, b, 256, in, out, mcSliceDim1AxisWSubKnlExe, "mcSliceDim1AxisWSubKnlExe", kPickGoOn);
}
u32 mcSliceDim2AxisHKnlExe(McnnClNetInfo* ni, u32 a, u32 b, McnnClImg* in, McnnClImgList* out) {
  return SliceChain(ni, a, b, 512, in, out, mcSliceDim2AxisHSubKnlExe, "mcSliceDim2AxisHSubKnlExe", kPickStop);
}
u32 mcSliceDim2AxisWKnlExe(McnnClNetInfo* ni, u32 a, u32 b, McnnClImg* in, McnnClImgList* out) {
  return SliceChain(ni, a, b, 513, in, out, mcSliceDim2AxisWSubKnlExe, "mcSliceDim2AxisWSubKnlExe", kPickStop);
}
u32 mcSliceDim3AxisCKnlExe(McnnClNetInfo* ni, u32 a, u32 b, McnnClImg* in, McnnClImgList* out) {
  return SliceChain(ni, a, b, 768, in, out, mcSliceDim3AxisCSubKnlExe, "mcSliceDim3AxisCSubKnlExe", kPickStop);
}
u32 mcSliceDim3AxisHKnlExe(McnnClNetInfo* ni, u32 a, u32 b, McnnClImg* in, McnnClImgList* out) {
  return SliceChain(ni, a, b, 769, in, out, mcSliceDim3AxisHSubKnlExe, "mcSliceDim3AxisHSubKnlExe", kPickStop);
}
u32 mcSliceDim3AxisWKnlExe(McnnClNetInfo* ni, u32 a, u32 b, McnnClImg* in, McnnClImgList* out) {
  return SliceChain(ni, a, b, 770, in, out, mcSliceDim3AxisWSubKnlExe, "mcSliceDim3AxisWSubKnlExe",
                    kPickStopOwnName);
}

u32 mcSliceInter_cl(McnnClNetInfo* ni, u32 interA, u32 interB, i32 axisCode, McnnClImg* in, McnnClImgList* out) {
  typedef u32 (*MemberFn)(McnnClNetInfo*, u32, u32, McnnClImg*, McnnClImgList*);
  static const MemberFn kFns[6] = {mcSliceDim1AxisWKnlExe, mcSliceDim2AxisHKnlExe, mcSliceDim2AxisWKnlExe,
                                   mcSliceDim3AxisCKnlExe, mcSliceDim3AxisHKnlExe, mcSliceDim3AxisWKnlExe};
  static const char* const kNames[6] = {"mcSliceDim1AxisWKnlExe", "mcSliceDim2AxisHKnlExe", "mcSliceDim2AxisWKnlExe",
                                        "mcSliceDim3AxisCKnlExe", "mcSliceDim3AxisHKnlExe", "mcSliceDim3AxisWKnlExe"};
  const i32 member = in && out && out->iNum >= 2 && out->pstImg ? Member(axisCode, in->iKind) : -1;
  if (member < 0) {
    MCNN_CL_LOG("Slice iDims or iAxis param err \n");
    return MCNN_CL_ERR_SLICE_PARAM;
  }
  const u32 st = kFns[member](ni, interA, interB, in, out);
  if (st != 0) MCNN_CL_LOG("%s Err! %x \n", kNames[member], st);
  return st;
}

// --- Permute ---

u32 mcPermuteD3Type3KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out) {
  if (!Bound(in) || !Bound(out)) return SkipOp(ni);
  const size_t gl[3] = {Texels(out->iImgWth), Texels(out->iImgHgt), Sz(out->iImgChnl)};
  if (in->iKind == 1)
    return mcClLaunchIn(ni, MCNN_CL_K_mcPermuteD3Type3, MCNN_CL_K_mcPermuteD1Type3, {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img)}, gl, kL4, false);
  return Run(ni, MCNN_CL_K_mcPermuteD3Type3, {McnnClA(in->pmcImgBuf->img), McnnClA(out->pmcImgBuf->img)}, gl, kL4, false);
}

u32 mcPermuteInter_cl(McnnClNetInfo* ni, McnnClImg* in, i32 type, McnnClImg* out) {
  // Channels last of (C, H, W) is (H, W, C); a vector is one channel, one row.
  const bool vec = in->iKind == 1;
  const i32 C = vec ? 1 : in->iImgChnl, H = vec ? 1 : in->iImgHgt, W = in->iImgWth;
  if (type == 3 && (in->iKind == 3 || vec) && out->iKind == 3 && out->iImgChnl == H && out->iImgHgt == W &&
      out->iImgWth == C) {
    const u32 st = mcPermuteD3Type3KnlExe(ni, in, out);
    if (st != 0) MCNN_CL_LOG("mcPermuteD3Type3KnlExe error. %x \n", st);
    return st;
  }
  MCNN_CL_LOG("permute layer not support: input dim %d, output dim %d, permute type %d \n", in->iKind, out->iKind, type);
  return MCNN_CL_ERR_PERMUTE;
}

// --- Flatten ---

u32 mcFlattenAxis0_2_KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out) {
  if (!CursorOk(ni)) {
    MCNN_CL_LOG("op index error [%d/%d]\n", ni->iOpIdx, ni->iOpNum);
    return MCNN_CL_ERR_SHAPE_SIZE;
  }
  if (!Bound(in) || !Bound(out)) return SkipOp(ni);
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth, WP = Round4(W), d = WP - W;
  // Row endings the layer refuses (its op slot is used all the same).
  const bool ok = d == 0 || d == 2 || (d == 3 && W >= 2) || (d == 1 && W >= 7) || (W == 1 && H % 2 == 0);
  if (!ok) {
    ++ni->iOpIdx;
    MCNN_CL_LOG("flatten not support such size: WP %d,W %d,H %d,C %d\n", WP, W, H, C);
    return MCNN_CL_ERR_SHAPE_SIZE;
  }
  const size_t gl[3] = {Texels(W), Sz(H), Sz(C)};
  return Run(ni, MCNN_CL_K_mcFlattenAxis0_2,
             {McnnClA(in->pmcImgBuf->img), McnnClA(C), McnnClA(H), McnnClA(W), McnnClA(WP),
              McnnClA(out->pmcImgBuf->img)},
             gl, kL4, false);
}

u32 mcFlattenInter_cl(McnnClNetInfo* ni, McnnClImg* in, i32 startAxis, i32 endAxis, McnnClImg* out) {
  if (startAxis == 0 && endAxis == 2 && out->iKind == 1 && in->iKind != 1 && Count(*out) >= Count(*in)) {
    const u32 st = mcFlattenAxis0_2_KnlExe(ni, in, out);
    if (st != 0) MCNN_CL_LOG("mcFlattenAxis0_2_KnlExe error. %x \n", st);
    return st;
  }
  MCNN_CL_LOG("flatten layer not support: input dim %d, output dim %d, start axis %d, end axis %d \n", in->iKind,
              out->iKind, startAxis, endAxis);
  return MCNN_CL_ERR_FLATTEN;
}

// --- Reshape ---

u32 mcReshapeD1ToD3KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out) {
  if (!CursorOk(ni)) {
    MCNN_CL_LOG("op index error [%d/%d]\n", ni->iOpIdx, ni->iOpNum);
    return MCNN_CL_ERR_SHAPE_SIZE;
  }
  if (!Bound(in) || !Bound(out)) return SkipOp(ni);
  const i32 C = out->iImgChnl, H = out->iImgHgt, W = out->iImgWth, WP = Round4(W);
  const size_t gl[3] = {Texels(W), Sz(H), Sz(C)};
  return Run(ni, MCNN_CL_K_mcReshapeD1ToD3,
             {McnnClA(in->pmcImgBuf->img), McnnClA(C), McnnClA(H), McnnClA(W), McnnClA(WP),
              McnnClA(out->pmcImgBuf->img)},
             gl, kL4, false);
}

u32 mcReshapeD3ToD3KnlExe(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out) {
  if (!CursorOk(ni)) {
    MCNN_CL_LOG("op index error [%d/%d]\n", ni->iOpIdx, ni->iOpNum);
    return MCNN_CL_ERR_SHAPE_SIZE;
  }
  if (!Bound(in) || !Bound(out)) return SkipOp(ni);
  const i32 C = in->iImgChnl, H = in->iImgHgt, W = in->iImgWth, WP = Round4(W), d = WP - W;
  if (!(d == 0 || (d == 1 && W > 3))) {
    ++ni->iOpIdx;
    MCNN_CL_LOG("ReshapeD3ToD3 not support such input size: WP %d,W %d,H %d,C %d\n", WP, W, H, C);
    return MCNN_CL_ERR_RESHAPE_SIZE;
  }
  const i32 oC = out->iImgChnl, oH = out->iImgHgt, oW = out->iImgWth;
  const size_t gl[3] = {Texels(oW), Sz(oH), Sz(oC)};
  return Run(ni, MCNN_CL_K_mcReshapeD3ToD3,
             {McnnClA(in->pmcImgBuf->img), McnnClA(C), McnnClA(H), McnnClA(W), McnnClA(WP), McnnClA(oC), McnnClA(oH),
              McnnClA(oW), McnnClA(out->pmcImgBuf->img)},
             gl, kL4, false);
}

u32 mcReshapeInter_cl(McnnClNetInfo* ni, McnnClImg* in, McnnClImg* out) {
  const bool outMap = out->iKind == 2 || out->iKind == 3;
  if (outMap && Count(*in) == Count(*out)) {
    if (in->iKind == 1) {
      const u32 st = mcReshapeD1ToD3KnlExe(ni, in, out);
      if (st != 0) MCNN_CL_LOG("mcReshapeD1ToD3KnlExe error. %x \n", st);
      return st;
    }
    if (in->iKind == 2 || in->iKind == 3) {
      const u32 st = mcReshapeD3ToD3KnlExe(ni, in, out);
      if (st != 0) MCNN_CL_LOG("mcReshapeD3ToD3KnlExe error. %x \n", st);
      return st;
    }
  }
  MCNN_CL_LOG("reshape layer not support: input dim %d, output dim %d \n", in->iKind, out->iKind);
  return MCNN_CL_ERR_RESHAPE;
}

// --- Layer entries ---

u32 mcConcatLayer_cl(void* pv) {
  McnnClConcatParam* p = static_cast<McnnClConcatParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  McnnClImgList in{L->iInpNum, L->pstInp};
  const u32 st = mcConcatInter_cl(p->pstNet, p->aiScratch[0], p->aiScratch[1], p->iAxisCode, &in, &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcConcatInter_cl Err %x \n", st);
  return st;
}

u32 mcSliceLayer_cl(void* pv) {
  McnnClSliceParam* p = static_cast<McnnClSliceParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  McnnClImgList out{L->iOutNum, L->pstOut};
  const u32 st = mcSliceInter_cl(p->pstNet, p->aiScratch[0], p->aiScratch[1], p->iAxisCode, &L->pstInp[0], &out);
  if (st != 0) MCNN_CL_LOG("mcSliceInter_cl Err %x \n", st);
  return st;
}

u32 mcPermuteLayer_cl(void* pv) {
  McnnClPermuteParam* p = static_cast<McnnClPermuteParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = mcPermuteInter_cl(p->pstNet, &L->pstInp[0], p->iPermuteType, &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcPermuteInter_cl Err %x \n", st);
  return st;
}

u32 mcFlattenLayer_cl(void* pv) {
  McnnClFlattenParam* p = static_cast<McnnClFlattenParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = mcFlattenInter_cl(p->pstNet, &L->pstInp[0], p->iStartAxis, p->iEndAxis, &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("mcFlattenInter_cl Err %x \n", st);
  return st;
}

u32 mcReshapeLayer_cl(void* pv) {
  McnnClReshapeParam* p = static_cast<McnnClReshapeParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  const u32 st = mcReshapeInter_cl(p->pstNet, &L->pstInp[0], &L->pstOut[0]);
  if (st != 0) MCNN_CL_LOG("pstReshapeLayer Err %x \n", st);
  return st;
}

// --- the kinds' rows: set-up, plan, actual sizes

namespace {

using namespace mcnnclkit;

u32 PlanErr(const char* what, const McnnClImg& in, const McnnClImg& out) {
  MCNN_CL_LOG("%s Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d \n", what, in.iImgChnl, in.iImgHgt, in.iImgWth,
              out.iImgChnl, out.iImgHgt, out.iImgWth);
  return MCNN_CL_ERR_MODEL;
}

// Parts joined along the axis of `code` into `whole`: the same kind, the
// extents along the axis summing to the whole's, the other sizes equal.
bool PartsFit(const McnnClImg* parts, i32 n, i32 code, const McnnClImg& whole) {
  i64 sum = 0;
  for (i32 k = 0; k < n; ++k) {
    const McnnClImg& x = parts[k];
    if (x.iKind != whole.iKind || Along(x, code) < 1) return false;
    sum += Along(x, code);
    if (code != 768 && x.iImgChnl != whole.iImgChnl) return false;
    if (code != 512 && code != 769 && x.iImgHgt != whole.iImgHgt) return false;
    if (code != 256 && code != 513 && code != 770 && x.iImgWth != whole.iImgWth) return false;
  }
  return sum == Along(whole, code);
}

u32 SetupConcat(McnnClSetupCtx* c) {
  const i32 n = c->r->Int();
  if (n < 1 || n > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  const bool ok = c->Ins(n) && c->Outs(1);
  c->Rec<McnnClConcatParam>()->iAxisCode = c->r->Int();
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

// n - 1 pairwise launches; a code the launcher has no member for is refused
// when the layer runs.
u32 PlanConcat(McnnClPlanCtx* c) {
  const McnnClLayer* L = c->L;
  const i32 code = c->Rec<McnnClConcatParam>()->iAxisCode, n = L->iInpNum;
  if (n < 2 || (Member(code, c->in->iKind) >= 0 && !PartsFit(L->pstInp, n, code, *c->out)))
    return PlanErr("CONCAT", *c->in, *c->out);
  c->ni->iOpNum += n - 1;
  return kMcnnClPlanNodes;
}

// Three or more inputs are joined through two intermediate images.
u32 ScratchConcat(McnnClPlanCtx* c) {
  return c->L->iInpNum >= 3 ? mcClPlanTwoScratch(c, *c->out, c->Rec<McnnClConcatParam>()->aiScratch) : 0u;
}

// The inputs at their planned sizes; the output summed along the axis.
u32 PreExeConcat(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExeConcSet_cl Err: %x \n";
  InputsAtPlanned(L);
  const McnnClImg& f = L->pstInp[0];
  i64 sumH = 0, sumW = 0;
  for (i32 k = 0; k < L->iInpNum; ++k) {
    sumH += L->pstInp[k].iActHgt;
    sumW += L->pstInp[k].iActWth;
  }
  const i32 code = static_cast<const McnnClConcatParam*>(L->pvdParam)->iAxisCode;
  i32 h = f.iActHgt, w = f.iActWth;
  if (code == 256 || code == 513 || code == 770) w = static_cast<i32>(sumW);
  if (code == 512 || code == 769) h = static_cast<i32>(sumH);
  return SetActual(&L->pstOut[0], h, w, msg);
}

u32 SetupSlice(McnnClSetupCtx* c) {
  bool ok = c->Ins(1);
  const i32 m = c->r->Int();
  if (!ok || m < 1 || m > MCNN_CL_MAX_INPUTS) return MCNN_CL_ERR_MODEL;
  ok = c->Outs(m);
  c->Rec<McnnClSliceParam>()->iAxisCode = c->r->Int();
  return ok ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 PlanSlice(McnnClPlanCtx* c) {
  const McnnClLayer* L = c->L;
  const i32 code = c->Rec<McnnClSliceParam>()->iAxisCode, m = L->iOutNum;
  if (m >= 2 && Member(code, c->in->iKind) >= 0 && !PartsFit(L->pstOut, m, code, *c->in))
    return PlanErr("SLICE", *c->in, *c->out);
  c->ni->iOpNum += m >= 2 ? m - 1 : 0;
  return kMcnnClPlanNodes;
}

// Three or more outputs are cut through two intermediate images.
u32 ScratchSlice(McnnClPlanCtx* c) {
  return c->L->iOutNum >= 3 ? mcClPlanTwoScratch(c, *c->in, c->Rec<McnnClSliceParam>()->aiScratch) : 0u;
}

u32 SetupFlatten(McnnClSetupCtx* c) {
  McnnClFlattenParam* p = c->Rec<McnnClFlattenParam>();
  p->iStartAxis = c->r->Int();
  p->iEndAxis = c->r->Int();
  return c->OneInOneOut();
}

u32 PlanFlatten(McnnClPlanCtx* c) {
  const McnnClFlattenParam* p = c->Rec<McnnClFlattenParam>();
  const McnnClImg &in = *c->in, &out = *c->out;
  if (Count(in) != Count(out)) {
    MCNN_CL_LOG("flatten Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d,start axis: %d,end axis: %d\n",
                in.iImgChnl, in.iImgHgt, in.iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth, p->iStartAxis,
                p->iEndAxis);
    return MCNN_CL_ERR_MODEL;
  }
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 PreExeFlatten(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExeFlattenSet_cl Err: %x \n";
  const McnnClFlattenParam* p = static_cast<const McnnClFlattenParam*>(L->pvdParam);
  const McnnClImg& in = L->pstInp[0];
  const i32 C = in.iImgChnl, h = in.iActHgt, w = in.iActWth;
  if (p->iStartAxis == 0 && p->iEndAxis == 1) return SetActual(&L->pstOut[0], h * C, w, msg);
  if (p->iStartAxis == 0 && p->iEndAxis == 2) return SetActual(&L->pstOut[0], 1, C * h * w, msg);
  if (p->iStartAxis == 1 && p->iEndAxis == 2) return SetActual(&L->pstOut[0], C, h * w, msg);
  return Refuse(msg);
}

u32 SetupReshape(McnnClSetupCtx* c) { return c->OneInOneOut(); }

u32 PlanReshape(McnnClPlanCtx* c) {
  if (Count(*c->in) != Count(*c->out)) return PlanErr("reshape", *c->in, *c->out);
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

// A reshape of a smaller input keeps the output's row width.
u32 PreExeReshape(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExeReshapeSet_cl Err: %x \n";
  const McnnClImg& in = L->pstInp[0];
  McnnClImg& out = L->pstOut[0];
  if (in.iActHgt == in.iImgHgt && in.iActWth == in.iImgWth) return AtPlanned(L, msg);
  if (out.iKind == 3) {
    MCNN_CL_LOG("mcPreExeReshapeSet_cl Err: dynamic input not support\n");
    return MCNN_CL_ERR_SIZE;
  }
  const i64 n = static_cast<i64>(in.iImgChnl) * in.iActHgt * in.iActWth;
  if (out.iImgWth < 1) return Refuse(msg);
  return SetActual(&out, static_cast<i32>(n / out.iImgWth), out.iImgWth, msg);
}

u32 SetupPermute(McnnClSetupCtx* c) {
  c->Rec<McnnClPermuteParam>()->iPermuteType = c->r->Int();
  return c->OneInOneOut();
}

// The sizes of a permuted (C, H, W): a vector is one row of one channel.
void Permuted(i32 C, i32 H, i32 W, i32 t, i32 d[3]) {
  const i32 all[6][3] = {{C, H, W}, {C, W, H}, {H, C, W}, {H, W, C}, {W, C, H}, {W, H, C}};
  for (int k = 0; k < 3; ++k) d[k] = all[t][k];
}

u32 PlanPermute(McnnClPlanCtx* c) {
  const McnnClImg &in = *c->in, &out = *c->out;
  const i32 C = in.iKind == 1 ? 1 : in.iImgChnl, H = in.iKind == 1 ? 1 : in.iImgHgt, W = in.iImgWth;
  const i32 t = c->Rec<McnnClPermuteParam>()->iPermuteType;
  i32 d[3] = {0, 0, 0};
  if (t >= 0 && t <= 5) Permuted(C, H, W, t, d);
  if (t < 0 || t > 5 || out.iImgChnl != d[0] || out.iImgHgt != d[1] || out.iImgWth != d[2]) {
    MCNN_CL_LOG("permute Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d,permute type: %d\n", in.iImgChnl,
                in.iImgHgt, in.iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth, t);
    return MCNN_CL_ERR_MODEL;
  }
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

u32 PreExePermute(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExePermuteSet_cl Err: %x \n";
  const McnnClImg& in = L->pstInp[0];
  const i32 t = static_cast<const McnnClPermuteParam*>(L->pvdParam)->iPermuteType;
  if (t < 0 || t > 5) return Refuse(msg);
  const i32 C = in.iKind == 1 ? 1 : in.iImgChnl, H = in.iKind == 1 ? 1 : in.iActHgt, W = in.iActWth;
  i32 d[3];
  Permuted(C, H, W, t, d);
  McnnClImg& out = L->pstOut[0];
  if (d[0] > out.iImgChnl) return Refuse(msg);
  const u32 st = SetActual(&out, d[1], d[2], msg);
  if (st == 0) out.iImgChnl = d[0];
  return st;
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsConcat = {
    sizeof(McnnClConcatParam), SetupConcat, nullptr, nullptr, PlanConcat, ScratchConcat, nullptr, PreExeConcat, false,
    mcConcatLayer_cl, nullptr, nullptr};

const McnnClLayerOps kMcnnClLayerOpsSlice = {
    sizeof(McnnClSliceParam), SetupSlice, nullptr, nullptr, PlanSlice, ScratchSlice, "mcPreExeSliceSet_cl Err: %x \n",
    PreExePlanned, false, mcSliceLayer_cl, nullptr, nullptr};

const McnnClLayerOps kMcnnClLayerOpsFlatten = {
    sizeof(McnnClFlattenParam), SetupFlatten, nullptr, nullptr, PlanFlatten, nullptr, nullptr, PreExeFlatten, false,
    mcFlattenLayer_cl, nullptr, nullptr};

const McnnClLayerOps kMcnnClLayerOpsReshape = {
    sizeof(McnnClReshapeParam), SetupReshape, nullptr, nullptr, PlanReshape, nullptr, nullptr, PreExeReshape, false,
    mcReshapeLayer_cl, nullptr, nullptr};

const McnnClLayerOps kMcnnClLayerOpsPermute = {
    sizeof(McnnClPermuteParam), SetupPermute, nullptr, nullptr, PlanPermute, nullptr, nullptr, PreExePermute, false,
    mcPermuteLayer_cl, nullptr, nullptr};
