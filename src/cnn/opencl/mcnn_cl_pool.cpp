// Pooling on the device: local windows by kernel shape and global pooling,
// the kind's set-up and plan.
#include <cmath>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_pool.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

namespace {

// Pooling: (kh, kw, sh, sw, method) in the dh slot, 0 in dw.
const Shape kPool[] = {{2, 2, 2, 2, 0, 0, 6, 0},  {2, 2, 2, 2, 1, 0, 6, 1},  {3, 3, 1, 1, 0, 0, 6, 2},
                       {3, 3, 1, 1, 1, 0, 6, 3},  {3, 3, 2, 2, 0, 0, 6, 4},  {3, 3, 2, 2, 1, 0, 6, 5},
                       {5, 5, 1, 1, 0, 0, 6, 6},  {5, 4, 4, 4, 1, 0, 6, 7},  {4, 4, 1, 1, 1, 0, 6, 8},
                       {7, 7, 1, 1, 1, 0, 6, 11}, {1, 1, 2, 2, 0, 0, 17, 0}, {1, 1, 4, 4, 0, 0, 17, 1}};

// Output rows (columns) of windows of `k` at stride `s` over `n` values,
// the last window allowed to hang over the end.
i32 Windows(i32 n, i32 k, i32 s) {
  // Rounding up keeps the overhanging window: n = 8, k = 3, s = 2 gives 2.5, rounded to 3, plus 1
  // = 4 windows, while n = 7 gives exactly 3. The stride must not be 0; both callers replace
  // values below 1 with 1.
  return static_cast<i32>(std::ceil(static_cast<float>(n - k) / static_cast<float>(s))) + 1;
}

}  // namespace

// Looks up the kernel for a window shape; only the listed shapes can run. A 3x3 window with stride
// 2 and method 1 matches the row ending in 6, 5, and these two numbers select the kernel.
bool mcClPoolSlot(i32 kh, i32 kw, i32 sh, i32 sw, i32 method, i32* g, i32* s) {
  return Find(kPool, kh, kw, sh, sw, method, 0, g, s);
}

// Runs one pooling step from the first input to the first output. Global pooling uses one work
// item per channel; local pooling uses one grid over the output.
u32 mcPoolLayer_cl(void* pv) {
  McnnClPoolParam* p = static_cast<McnnClPoolParam*>(pv);
  McnnClImg& in = p->pstLayer->pstInp[0];
  McnnClImg& out = p->pstLayer->pstOut[0];
  u32 st = Missing(in, out);
  if (st != 0) return st;
  if (p->iPoolMethod != 0 && p->iPoolMethod != 1) {
    MCNN_CL_LOG("mcPoolInter_cl Err %x \n", MCNN_CL_ERR_UNSUPPORTED);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  const i32 inW = in.iImgWth, inH = in.iImgHgt, C = in.iImgChnl;
  if (p->iGlobal == 1) {
    const size_t gl[3] = {static_cast<size_t>(C), 1, 1}, lo[3] = {8, 1, 1};
    st = mcClLaunch(p->pstNet, p->iPoolMethod == 0 ? MCNN_CL_K_mcGlobalPoolingMAX : MCNN_CL_K_mcGlobalPoolingAVE,
                    {McnnClA(in.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(C)},
                    gl, lo, true);
  } else {
    i32 g = -1, s = -1;
    // A shape outside the table passes PlanPool, which checks only sizes, and is refused here.
    if (!mcClPoolSlot(p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->iPoolMethod, &g, &s)) return MCNN_CL_ERR_UNSUPPORTED;
    // Pad values count only with an explicit pad term. Just the top and left pads reach the
    // kernel, as they shift the window start; bottom and right pads act only through the planned
    // output size.
    const bool ex = p->stPad.enPadTerm == 1;
    const i32 oW = out.iImgWth, oH = out.iImgHgt, padT = ex ? p->stPad.iPadTop : 0, padL = ex ? p->stPad.iPadLeft : 0;
    // The kernel gets 0 only for an explicit pad of type 0, and 1 in every other case.
    const i32 padType = ex && p->stPad.enPadType == 0 ? 0 : 1;
    size_t gl[3];
    Grid(out, gl);
    st = mcClLaunch(p->pstNet, McnnClKernelAt(g, s),
                    {McnnClA(in.pmcImgBuf->img), McnnClA(out.pmcImgBuf->img), McnnClA(inW), McnnClA(inH), McnnClA(C),
                     McnnClA(oW), McnnClA(oH), McnnClA(padT), McnnClA(padL), McnnClA(padType)},
                    gl, kLocal3, true);
  }
  if (st != 0) MCNN_CL_LOG("mcPoolInter_cl Err %x \n", st);
  return st;
}

namespace {

// Reads the layer's words in stream order, each call taking the next one. Height comes before
// width, but the pads run top, bottom, left, right; swapping two reads would shift values into the
// wrong fields.
u32 SetupPool(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClPoolParam* p = c->Rec<McnnClPoolParam>();
  p->iStdH = r->Int();
  p->iStdW = r->Int();
  p->iKnlH = r->Int();
  p->iKnlW = r->Int();
  p->iGlobal = r->Int();
  p->stPad.iPadTop = r->Int();
  p->stPad.iPadBottom = r->Int();
  p->stPad.iPadLeft = r->Int();
  p->stPad.iPadRight = r->Int();
  p->stPad.enPadType = static_cast<u32>(r->Int());
  p->stPad.enPadTerm = r->Int();
  p->stPad.fPadVal = 0.0f;
  p->iPoolMethod = r->Int();
  // Checked here because PlanPool and PreExePool calculate with these words without testing them
  // again, apart from the strides.
  if (!WindowWordsFit({p->iKnlH, p->iKnlW, p->iStdH, p->iStdW, p->stPad.iPadTop, p->stPad.iPadBottom, p->stPad.iPadLeft,
                       p->stPad.iPadRight}))
    return MCNN_CL_ERR_MODEL;
  // The plan and the forward use the first input and output without a null check, so the layer
  // must have both.
  return c->OneInOneOut();
}

// The padded extent: only an explicit pad term widens the map.
void Padded(const McnnClPoolParam* p, i32 h, i32 w, i32* hp, i32* wp) {
  const McnnPad& pd = p->stPad;
  const bool ex = pd.enPadTerm == 1;
  *hp = h + (ex ? pd.iPadTop + pd.iPadBottom : 0);
  *wp = w + (ex ? pd.iPadLeft + pd.iPadRight : 0);
}

// Recomputes the output size of a local pool and compares it with the model's. An input 8 high
// with kernel 3, stride 2 and no pad must give 4 rows. Global pooling skips this comparison.
u32 PlanPool(McnnClPlanCtx* c) {
  const McnnClPoolParam* p = c->Rec<McnnClPoolParam>();
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (p->iGlobal != 1) {
    const McnnPad& pd = p->stPad;
    i32 Hp = 0, Wp = 0;
    Padded(p, in->iImgHgt, in->iImgWth, &Hp, &Wp);
    const i32 sh = p->iStdH > 0 ? p->iStdH : 1, sw = p->iStdW > 0 ? p->iStdW : 1;
    const i32 oh = Windows(Hp, p->iKnlH, sh), ow = Windows(Wp, p->iKnlW, sw);
    if (oh != out.iImgHgt || ow != out.iImgWth || out.iImgChnl != in->iImgChnl) {
      MCNN_CL_LOG("POOL Feature-Map Size Err! %d %d %d %d %d %d Pad:%d %d %d %d Knl:%d %d Std: %d %d \n", in->iImgChnl,
                  in->iImgHgt, in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth, pd.iPadTop, pd.iPadBottom,
                  pd.iPadLeft, pd.iPadRight, p->iKnlH, p->iKnlW, p->iStdH, p->iStdW);
      return MCNN_CL_ERR_MODEL;
    }
  }
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

// Sets the output size for the input's actual size with the same formula as PlanPool, so an input
// at its planned size gives the planned output. Global pooling does not depend on the input size
// here.
u32 PreExePool(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExePoolSet_cl Err: %x \n";
  const McnnClPoolParam* p = static_cast<const McnnClPoolParam*>(L->pvdParam);
  if (p->iGlobal == 1) return AtPlanned(L, msg);
  i32 Hp = 0, Wp = 0;
  Padded(p, L->pstInp[0].iActHgt, L->pstInp[0].iActWth, &Hp, &Wp);
  const i32 sh = p->iStdH > 0 ? p->iStdH : 1, sw = p->iStdW > 0 ? p->iStdW : 1;
  return SetActual(&L->pstOut[0], Windows(Hp, p->iKnlH, sh), Windows(Wp, p->iKnlW, sw), msg);
}

}  // namespace

// Entries are positional. Pooling provides set-up, plan, actual size and forward; it has no ReLU
// fusion hook and plans no scratch images.
const McnnClLayerOps kMcnnClLayerOpsPool = {
    sizeof(McnnClPoolParam), SetupPool, nullptr, nullptr, PlanPool, nullptr, nullptr, PreExePool, false,
    mcPoolLayer_cl,          nullptr,   nullptr};
