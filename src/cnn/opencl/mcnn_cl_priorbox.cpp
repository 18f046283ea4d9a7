// Prior boxes on the device: the boxes of every feature-map position, the
// kind's set-up, sizes and plan.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_priorbox.h"
#include "platform/android_log.h"

using namespace mcnnclkit;

// Produces, for each feature-map position, boxes of several sizes and shapes as image fractions.
// Set-up reads the list lengths and options, the weights step checks those lengths again and
// uploads the three lists, and the plan accepts the layer only if the output has room for exactly
// the boxes the kernel writes. Before a forward the size rule scales the output width to the
// actual feature map, then the layer function launches the kernel. Image sizes and steps of -123
// are filled in the layer's record at the first launch and stay there.
u32 mcPriorBoxInter_cl(McnnClNetInfo* ni, i32 unused, McnnClImg* feature, const McnnClImg* image,
                       McnnClPriorBoxParam* q, McnnClImg* out) {
  (void)unused;
  // A value of -123 is replaced by one taken from the planned sizes. The image size comes first
  // because the steps divide it: an image 300 high over 38 feature rows gives a step of about
  // 7.89.
  if (q->iImgH == -123) q->iImgH = image->iImgHgt;
  if (q->iImgW == -123) q->iImgW = image->iImgWth;
  if (q->fStepH == -123.0f) q->fStepH = static_cast<f32>(q->iImgH) / static_cast<f32>(feature->iImgHgt);
  if (q->fStepW == -123.0f) q->fStepW = static_cast<f32>(q->iImgW) / static_cast<f32>(feature->iImgWth);
  const i32 H = feature->iImgHgt, W = feature->iImgWth;
  // One work item covers four positions along a row, so W = 38 gives 10 items; the kernel itself
  // drops positions 38 and 39.
  const size_t g[3] = {static_cast<size_t>((W + 3) / 4), static_cast<size_t>(H), 1}, l[3] = {4, 4, 1};
  // The arguments are bound by position and must follow the parameter list of mcPriorBox: feature
  // height and width come before image height and width.
  const u32 st = mcClLaunch(ni, MCNN_CL_K_mcPriorBox,
                            {McnnClA(q->stMinSizeVec.buf),
                             McnnClA(q->stMinSizeVec.iVectLenth),
                             McnnClA(q->stMaxSizeVec.buf),
                             McnnClA(q->stMaxSizeVec.iVectLenth),
                             McnnClA(q->stAspectRatioVec.buf),
                             McnnClA(q->stAspectRatioVec.iVectLenth),
                             McnnClA(H),
                             McnnClA(W),
                             McnnClA(q->iImgH),
                             McnnClA(q->iImgW),
                             McnnClA(q->iFlip),
                             McnnClA(q->iClip),
                             McnnClA(q->fStepH),
                             McnnClA(q->fStepW),
                             McnnClA(q->fOffset),
                             McnnClA(q->afVar[0]),
                             McnnClA(q->afVar[1]),
                             McnnClA(q->afVar[2]),
                             McnnClA(q->afVar[3]),
                             McnnClA(out->pmcImgBuf->img)},
                            g, l, false);
  if (st != 0) MCNN_CL_LOG("mcPriorBoxKnlExe error. %x \n", st);
  return st;
}

u32 mcPriorBoxLayer_cl(void* pv) {
  McnnClPriorBoxParam* p = static_cast<McnnClPriorBoxParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  McnnClImg* in = &L->pstInp[0];
  // With a single input the feature map also serves as the image, so sizes and steps left at -123
  // come out as a step of 1.
  const McnnClImg* image = L->iInpNum > 1 ? &L->pstInp[1] : in;
  McnnClImg* out = &L->pstOut[0];
  // The three lists need a buffer even when their length is 0, which is why WeightsPriorBox must
  // call mcCreateCLVec for empty lists too.
  if (!Bound(in) || !Bound(out) || !p->stMinSizeVec.buf || !p->stMaxSizeVec.buf || !p->stAspectRatioVec.buf)
    return MCNN_CL_ERR_DEVICE;
  const u32 st = mcPriorBoxInter_cl(p->pstNet, p->iConst, in, image, p, out);
  if (st != 0) MCNN_CL_LOG("mcPriorBoxInter_cl Err %x \n", st);
  return st;
}

namespace {

McnnClPriorBoxParam* PriorOf(McnnClLayer* L) { return static_cast<McnnClPriorBoxParam*>(L->pvdParam); }

u32 SetupPriorBox(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClPriorBoxParam* p = c->Rec<McnnClPriorBoxParam>();
  // The reads consume the record in sequence, so their order is the format; moving one shifts
  // every later field.
  p->stMinSizeVec.iVectLenth = r->Int();
  p->stMaxSizeVec.iVectLenth = r->Int();
  p->stAspectRatioVec.iVectLenth = r->Int();
  p->iFlip = r->Int();
  p->iClip = r->Int();
  for (f32& v : p->afVar) v = r->Float();
  p->iImgH = r->Int();
  p->iImgW = r->Int();
  p->fStepH = r->Float();
  p->fStepW = r->Float();
  p->fOffset = r->Float();
  const i32 n = r->Int();
  // Max sizes are either absent or at least as many as the min sizes, because the kernel reads
  // pfMaxSize[k] for every min size k.
  if (n < 1 || n > 2 || p->stMinSizeVec.iVectLenth < 0 || p->stMaxSizeVec.iVectLenth < 0 ||
      p->stAspectRatioVec.iVectLenth < 0 ||
      (p->stMaxSizeVec.iVectLenth != 0 && p->stMaxSizeVec.iVectLenth < p->stMinSizeVec.iVectLenth))
    return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

u32 WeightsPriorBox(ST_MCNNNETCL* net, McnnClLayer* L, McnnWeightReader* w, i32, const SuperNetInpInf*) {
  static const char* const kMsg[3] = {
      "NET INIT LOADMODEL ERROR! iMinSizeLen: %d, pstPriorBoxParam->stMinSizeVec.iVectLenth: %d\n",
      "NET INIT LOADMODEL ERROR! iMaxSizeLen: %d, pstPriorBoxParam->stMaxSizeVec.iVectLenth: %d\n",
      "NET INIT LOADMODEL ERROR! iAspectRatioLen: %d, pstPriorBoxParam->stAspectRatioVec.iVectLenth: %d\n"};
  McnnClPriorBoxParam* p = PriorOf(L);
  McnnClVec* v[3] = {&p->stMinSizeVec, &p->stMaxSizeVec, &p->stAspectRatioVec};
  for (int k = 0; k < 3; ++k) {
    i32 n = 0;
    if (!w->I32(&n)) return MCNN_CL_ERR_WEIGHTS;
    // The weights carry each length again. It must equal the one from set-up, since the kernel
    // loops and the planned width are built on that number.
    if (n != v[k]->iVectLenth) {
      MCNN_CL_LOG(kMsg[k], n, v[k]->iVectLenth);
      return MCNN_CL_ERR_WEIGHTS;
    }
    HostFloats s;
    if (n > 0 && !ReadFloats(w, n, &s)) return MCNN_CL_ERR_WEIGHTS;
    const u32 st = mcCreateCLVec(ClOf(net), n > 0 ? s.data() : nullptr, static_cast<u32>(n), v[k]);
    if (st != 0) return st;
  }
  return 0;
}

void ReleasePriorBox(McnnClLayer* L) {
  McnnClPriorBoxParam* p = PriorOf(L);
  Drop(&p->stMinSizeVec);
  Drop(&p->stMaxSizeVec);
  Drop(&p->stAspectRatioVec);
}

// Boxes in row 0, variances in row 1: four values per prior.
u32 PlanPriorBox(McnnClPlanCtx* c) {
  const McnnClPriorBoxParam* p = c->Rec<McnnClPriorBoxParam>();
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  const McnnClVec &mn = p->stMinSizeVec, &mx = p->stMaxSizeVec, &ar = p->stAspectRatioVec;
  // Boxes per position, worked out as in the kernel: one min size, one max size and one ratio with
  // flip give 1 * (1 + 1 + 2) = 4. A 38 x 38 map then needs a width of 4 * 4 * 1444 = 23104
  // values. The 64-bit type keeps the product from wrapping.
  const i64 per =
      static_cast<i64>(mn.iVectLenth) * (1 + (mx.iVectLenth > 0 ? 1 : 0) + ar.iVectLenth * (p->iFlip ? 2 : 1));
  if (out.iImgHgt != 2 || out.iImgChnl != 1 || static_cast<i64>(out.iImgWth) != 4 * per * in->iImgHgt * in->iImgWth) {
    MCNN_CL_LOG("Prior Box Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt, in->iImgWth,
                out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

// The boxes of the positions the feature map actually has.
u32 PreExePriorBox(McnnClNetInfo*, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExePriorBoxSet_cl Err: %x \n";
  const McnnClImg& in = L->pstInp[0];
  const McnnClImg& out = L->pstOut[0];
  const i64 plane = static_cast<i64>(in.iImgHgt) * in.iImgWth;
  if (plane < 1 || out.iImgWth % plane != 0) return Refuse(msg);
  // The planned width is a whole multiple of the plane, so the division is exact: 23104 values
  // planned for 38 x 38 become 11552 when 19 rows are present.
  const i64 w = static_cast<i64>(in.iActHgt) * in.iActWth * out.iImgWth / plane;
  return SetActual(&L->pstOut[0], out.iImgHgt, static_cast<i32>(w), msg);
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsPriorBox = {sizeof(McnnClPriorBoxParam),
                                                SetupPriorBox,
                                                WeightsPriorBox,
                                                ReleasePriorBox,
                                                PlanPriorBox,
                                                nullptr,
                                                nullptr,
                                                PreExePriorBox,
                                                false,
                                                mcPriorBoxLayer_cl,
                                                nullptr,
                                                nullptr};
