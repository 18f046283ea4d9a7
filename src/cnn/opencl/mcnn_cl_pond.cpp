// Feature-map planning onto a pond of reused device images, binding of
// feature maps to pond images, and the net input / output transfers.
#include <cmath>
#include <cstring>

#include "cnn/opencl/mcnn_cl_layers.h"
#include "cnn/opencl/mcnn_cl_shape.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

struct Node {
  i32 inUse, kind, num, h, w, c;
  Node* next;
};

struct NodeList {
  Node* head = nullptr;
  Node* tail = nullptr;
  i32 count = 0;
  ~NodeList() {
    while (head) {
      Node* n = head->next;
      MMemFree(0, head);
      head = n;
    }
  }
};

i32 Round4(i32 v) { return (v + 3) & ~3; }
i64 Bytes(i64 h, i64 w, i64 c) { return 4 * h * w * c; }

u32 Append(NodeList* l, McnnClImg* img) {
  Node* n = static_cast<Node*>(MMemAlloc(0, sizeof(Node)));
  if (!n) {
    MCNN_CL_LOG("Malloc The New Node Err: %p \n", static_cast<void*>(n));
    MCNN_CL_LOG("Err: mcAddImgNode_cl\n");
    return MCNN_CL_ERR_MODEL;
  }
  *n = Node{1, img->iKind == 1 ? 1 : 3, l->count + 1, img->iImgHgt, img->iImgWth, img->iImgChnl, nullptr};
  if (l->tail)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
  ++l->count;
  img->iImgID = (img->iImgID & ~0xFF000u) | (static_cast<u32>(n->num & 0xFF) << 12);
  return 0;
}

void Take(Node* n, McnnClImg* img) {
  n->inUse = 1;
  img->iImgID = (img->iImgID & ~0xFF000u) | (static_cast<u32>(n->num & 0xFF) << 12);
}

// Gives the record a node: an exact fit, else the free node whose growth
// costs least (when that growth is at most the request), else a new node.
u32 GetNode(NodeList* l, McnnClImg* img) {
  img->iImgPitch = Round4(img->iImgWth);
  img->iPlaneSize = img->iImgPitch * img->iImgHgt;
  const i32 kind = img->iKind == 1 ? 1 : 3;
  if (l->count > MCNN_CL_MAX_POND) {
    MCNN_CL_LOG("Too Many Image In Pond, Pond is Out\n");
    return MCNN_CL_ERR_MODEL;
  }
  if (l->count <= 1 && !(l->head && !l->head->inUse && l->head->kind == kind && l->head->h >= img->iImgHgt &&
                         l->head->w >= img->iImgWth && l->head->c >= img->iImgChnl))
    return Append(l, img);
  for (Node* n = l->head; n; n = n->next)
    if (!n->inUse && n->kind == kind && n->h >= img->iImgHgt && n->w >= img->iImgWth && n->c >= img->iImgChnl) {
      Take(n, img);
      return 0;
    }
  if (kind == 1) return Append(l, img);
  const i64 want = Bytes(img->iImgHgt, img->iImgWth, img->iImgChnl);
  i64 bestGrow = i64{1} << 62, bestWaste = i64{1} << 62;
  Node* best = nullptr;
  for (Node* n = l->head; n; n = n->next) {
    if (n->inUse || n->kind == 1) continue;
    const i64 gh = n->h > img->iImgHgt ? n->h : img->iImgHgt, gw = n->w > img->iImgWth ? n->w : img->iImgWth,
              gc = n->c > img->iImgChnl ? n->c : img->iImgChnl;
    const i64 grow = Bytes(gh, gw, gc) - Bytes(n->h, n->w, n->c), waste = Bytes(gh, gw, gc) - want;
    if ((bestGrow >= 1 && grow < bestGrow) || (bestGrow == 0 && waste < bestWaste)) {
      bestGrow = grow;
      bestWaste = waste;
      best = n;
    }
  }
  if (best && bestGrow <= want) {
    if (best->h < img->iImgHgt) best->h = img->iImgHgt;
    if (best->w < img->iImgWth) best->w = img->iImgWth;
    if (best->c < img->iImgChnl) best->c = img->iImgChnl;
    Take(best, img);
    return 0;
  }
  return Append(l, img);
}

u32 FreeNode(NodeList* l, u32 id) {
  const i32 want = static_cast<i32>(McnnClImgNode(id));
  for (Node* n = l->head; n; n = n->next)
    if (n->num == want) {
      n->inUse = 0;
      return 0;
    }
  MCNN_CL_LOG("Throw Img To Pond Err: %d \n", want);
  MCNN_CL_LOG("mcThrowImgToImgList_cl Err: %x \n", MCNN_CL_ERR_THROW);
  return MCNN_CL_ERR_THROW;
}

bool SameShape(const McnnClImg& a, const McnnClImg& b) {
  return a.iImgChnl == b.iImgChnl && a.iImgHgt == b.iImgHgt && a.iImgWth == b.iImgWth;
}

u32 ShapeErr(const char* msg, const McnnClImg& in, const McnnClImg& out) {
  MCNN_CL_LOG("%s Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", msg, in.iImgChnl, in.iImgHgt, in.iImgWth,
              out.iImgChnl, out.iImgHgt, out.iImgWth);
  return MCNN_CL_ERR_MODEL;
}

// Two scratch images of `shape` for a pairwise launcher. They must differ:
// both are taken before either is freed.
u32 TwoScratch(NodeList* l, const McnnClImg& shape, McnnClParam* p) {
  McnnClImg a = shape, b = shape;
  a.iImgID &= 0xFFFu;
  b.iImgID &= 0xFFFu;
  u32 st = GetNode(l, &a);
  if (st == 0) st = GetNode(l, &b);
  if (st != 0) return st;
  p->aiScratch[0] = a.iImgID;
  p->aiScratch[1] = b.iImgID;
  FreeNode(l, a.iImgID);
  FreeNode(l, b.iImgID);
  return 0;
}

// What a kind's plan step reads and fills; `inter` asks for the two
// intermediate images of a pairwise launcher (of `interShape`), taken after
// the outputs so that they never share a node with an input or an output.
struct PlanCtx {
  McnnClNetInfo* ni;
  McnnClLayer* L;
  McnnClParam* p;
  McnnClImg* out;
  const McnnClImg* in;
  bool inter;
  McnnClImg interShape;
};

// A step's answer besides a code: the outputs take nodes (and the common
// scratch images follow), or the kind placed its output itself.
constexpr u32 kPlanNodes = 0, kPlanDone = 1;

// MCNN_LAYER_BN, MCNN_LAYER_RELU, MCNN_LAYER_SCALE, MCNN_LAYER_SIGMOID, MCNN_LAYER_DROPOUT, MCNN_LAYER_SOFTMAX, MCNN_LAYER_SHUFFLE
u32 PlanSame(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (!SameShape(*in, out)) return ShapeErr("Equal", *in, out);
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_CONV, 0x5525
u32 PlanConv(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClLayer* L = c->L;
  McnnClParam* p = c->p;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  const McnnPad& pd = p->stPad;
  const i32 Hp = in->iImgHgt + pd.iPadTop + pd.iPadBottom, Wp = in->iImgWth + pd.iPadLeft + pd.iPadRight;
  const i32 sh = p->iStdH ? p->iStdH : 1, sw = p->iStdW ? p->iStdW : 1;
  const i32 oh = (Hp - p->iDilH * (p->iKnlH - 1) - 1) / sh + 1, ow = (Wp - p->iDilW * (p->iKnlW - 1) - 1) / sw + 1;
  // A full-depth layer's vector output keeps its declared size.
  const bool keep = p->iFullFlag == 1 && out.iKind == 1;
  if (!keep && (oh != out.iImgHgt || ow != out.iImgWth)) {
    MCNN_CL_LOG("CONV Feature-Map Size Err: ImgHgt:%d != OutImgHgt:%d, ImgWth:%d != OutImgWth:%d\n", oh,
                out.iImgHgt, ow, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  if (L->iType == 0x5525 && !SameShape(L->pstInp[1], out)) return ShapeErr("CONV", L->pstInp[1], out);
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_DECONV
u32 PlanDeconv(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClParam* p = c->p;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  const i32 fh = (in->iImgHgt - 1) * p->iStdH + p->iDilH * (p->iKnlH - 1) + 1;
  const i32 fw = (in->iImgWth - 1) * p->iStdW + p->iDilW * (p->iKnlW - 1) + 1;
  const McnnPad& pd = p->stPad;
  const i32 ch = pd.enPadTerm == 1 ? pd.iPadTop + pd.iPadBottom : 0, cw = pd.enPadTerm == 1 ? pd.iPadLeft + pd.iPadRight : 0;
  if (fh - ch != out.iImgHgt || fw - cw != out.iImgWth || pd.iPadTop < 0 || pd.iPadLeft < 0) {
    MCNN_CL_LOG("DECONV Feature-Map Size Err: %d %d %d %d\n", fh, out.iImgHgt, fw, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_POOLING
u32 PlanPool(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClParam* p = c->p;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (p->iGlobal != 1) {
    const McnnPad& pd = p->stPad;
    const bool ex = pd.enPadTerm == 1;
    const i32 Hp = in->iImgHgt + (ex ? pd.iPadTop + pd.iPadBottom : 0), Wp = in->iImgWth + (ex ? pd.iPadLeft + pd.iPadRight : 0);
    const i32 sh = p->iStdH > 0 ? p->iStdH : 1, sw = p->iStdW > 0 ? p->iStdW : 1;
    const i32 oh = static_cast<i32>(std::ceil(static_cast<float>(Hp - p->iKnlH) / static_cast<float>(sh))) + 1;
    const i32 ow = static_cast<i32>(std::ceil(static_cast<float>(Wp - p->iKnlW) / static_cast<float>(sw))) + 1;
    if (oh != out.iImgHgt || ow != out.iImgWth || out.iImgChnl != in->iImgChnl) {
      MCNN_CL_LOG("POOL Feature-Map Size Err! %d %d %d %d %d %d Pad:%d %d %d %d Knl:%d %d Std: %d %d \n",
                  in->iImgChnl, in->iImgHgt, in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth, pd.iPadTop,
                  pd.iPadBottom, pd.iPadLeft, pd.iPadRight, p->iKnlH, p->iKnlW, p->iStdH, p->iStdW);
      return MCNN_CL_ERR_MODEL;
    }
  }
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_ELTWISE
u32 PlanEltwise(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClLayer* L = c->L;
  McnnClParam* p = c->p;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // A two-input product may pair a C x 1 x 1 gate with the full map
  // (either order): the launcher replicates the gate over the plane.
  if (!(p->iEltOp == 0 && mcClChlProdGate(*L) >= 0)) {
    for (i32 k = 1; k < L->iInpNum; ++k)
      if (!SameShape(L->pstInp[k], out)) return ShapeErr("ELT", L->pstInp[k], out);
    if (!SameShape(*in, out)) return ShapeErr("ELT", *in, out);
  }
  if (L->iInpNum >= 3) {
    c->inter = true;
    c->interShape = out;
  }
  ni->iOpNum += L->iInpNum > 1 ? L->iInpNum - 1 : 1;
  return kPlanNodes;
}

// MCNN_LAYER_CONCAT, MCNN_LAYER_SLICE, MCNN_LAYER_FLATTEN, MCNN_LAYER_RESHAPE, MCNN_LAYER_PERMUTE
u32 PlanShape(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClLayer* L = c->L;
  i32 ops = 0;
  const u32 st = mcClPlanShapeLayer(L, &ops, &c->inter, &c->interShape);
  if (st != 0) return st;
  ni->iOpNum += ops;
  return kPlanNodes;
}

// MCNN_LAYER_FC
u32 PlanFC(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  if (out.iKind != 1) {
    MCNN_CL_LOG("FC Out-Img Dim ERR: C:%d H:%d W:%d", out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_RESIZE_BILINEAR
u32 PlanResize(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (in->iImgChnl != out.iImgChnl) return ShapeErr("resize", *in, out);
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_INPIMG
u32 PlanInpImg(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClParam* p = c->p;
  // Two-plane input: one conversion launch (mean and norm included).
  const u32 layout = p->iPixFmt & 0xFFFFu;
  if (layout == 32 || layout == 64 || p->iHasMean == 1 || p->iHasNorm == 1) ni->iOpNum += 1;
  return kPlanNodes;
}

// 0x5527
u32 PlanBlend(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClLayer* L = c->L;
  McnnClImg& out = *c->out;
  if (L->iInpNum < 3 || !SameShape(L->pstInp[0], out) || !SameShape(L->pstInp[1], out) ||
      L->pstInp[2].iImgChnl != 1 || L->pstInp[2].iImgHgt != out.iImgHgt || L->pstInp[2].iImgWth != out.iImgWth) {
    MCNN_CL_LOG("mcSetBlendOutImg_cl Err: %x \n", MCNN_CL_ERR_MODEL);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_LRN
u32 PlanLrn(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (!SameShape(*in, out)) {
    MCNN_CL_LOG("LRN Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt, in->iImgWth,
                out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 2;  // squares, then the normalisation
  return kPlanNodes;
}

// MCNN_LAYER_NORMALIZE, 0x5520, 0x5523
u32 PlanNorm(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClLayer* L = c->L;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (!SameShape(*in, out)) return ShapeErr(L->iType == 0x5520 ? "InstanceNorm" : (L->iType == 0x5523 ? "MVN" : "Normalize"), *in, out);
  // Normalize: one launch; instance norm: mean, variance, normalising;
  // MVN: the same, with four step launches on maps of 33 x 33 and up.
  ni->iOpNum += L->iType == MCNN_LAYER_NORMALIZE ? 1 : (L->iType == 0x5523 && in->iImgHgt >= 33 && in->iImgWth >= 33 ? 5 : 3);
  return kPlanNodes;
}

// MCNN_LAYER_DETOUT
u32 PlanDetOut(PlanCtx* c) {
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // Rows of six values on the host: no node, no launch.
  if (out.iImgWth != 6 || out.iImgChnl != 1) {
    MCNN_CL_LOG("DetectionOutput Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt,
                in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  out.iImgPitch = 8;
  out.iPlaneSize = 8 * out.iImgHgt;
  return kPlanDone;
}

// MCNN_LAYER_PRIORBOX
u32 PlanPriorBox(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClParam* p = c->p;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // Boxes in row 0, variances in row 1: four values per prior.
  const McnnClVec &mn = p->stVec0, &mx = p->stVec1, &ar = p->stVec2;
  const i64 per = static_cast<i64>(mn.iVectLenth) * (1 + (mx.iVectLenth > 0 ? 1 : 0) + ar.iVectLenth * (p->iFlip ? 2 : 1));
  if (out.iImgHgt != 2 || out.iImgChnl != 1 ||
      static_cast<i64>(out.iImgWth) != 4 * per * in->iImgHgt * in->iImgWth) {
    MCNN_CL_LOG("Prior Box Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt,
                in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_GPU_16
u32 PlanIntegral(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (out.iKind != 1 || out.iImgWth != 2 * in->iImgChnl) {
    MCNN_CL_LOG("Integral Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt,
                in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  ni->iOpNum += 1;
  return kPlanNodes;
}

// MCNN_LAYER_UPSAMPLE
u32 PlanUpSample(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  if (in->iImgChnl != out.iImgChnl) return ShapeErr("UpSample", *in, out);
  ni->iOpNum += 1;
  return kPlanNodes;
}

// 0x5526
u32 PlanDFT(PlanCtx* c) {
  McnnClNetInfo* ni = c->ni;
  McnnClParam* p = c->p;
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // Bytes of the conversion: H x W x C for type 0; a luma plane and half
  // as many chroma rows of pairs (an even width) for types 1 and 2.
  const i64 H = in->iImgHgt, W = in->iImgWth, C = in->iImgChnl;
  const i64 got = static_cast<i64>(out.iImgChnl) * out.iImgHgt * out.iImgWth;
  bool fit = false;
  if (p->iDftType == 0) fit = got == H * W * C;
  if (p->iDftType == 1 || p->iDftType == 2) fit = W % 2 == 0 && got == W * (H + (H + 1) / 2);
  if (!fit || ni->stDFTOutImg.iImgChnl != 0) {
    MCNN_CL_LOG("DFT Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d, DFT type: %d \n", in->iImgChnl,
                in->iImgHgt, in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth, p->iDftType);
    MCNN_CL_LOG("mcSetDFTOutImg_cl Err: %x \n", MCNN_CL_ERR_MODEL);
    return MCNN_CL_ERR_MODEL;
  }
  out.iImgPitch = out.iImgWth;
  out.iPlaneSize = out.iImgWth * out.iImgHgt;
  ni->stDFTOutImg.iKind = out.iKind;
  ni->stDFTOutImg.iImgID = out.iImgID;
  ni->stDFTOutImg.iImgChnl = out.iImgChnl;
  ni->stDFTOutImg.iImgHgt = out.iImgHgt;
  ni->stDFTOutImg.iImgWth = out.iImgWth;
  ni->stDFTOutImg.iImgPitch = out.iImgPitch;
  ni->stDFTOutImg.iPlaneSize = out.iPlaneSize;
  ni->iOpNum += 1;
  return kPlanDone;  // no node: the output is the net's byte buffer
}

// The plan step of each device kind, by code from 0x5500.
using PlanFn = u32 (*)(PlanCtx*);
const PlanFn kPlans[] = {
    PlanSame,  // MCNN_LAYER_BN
    PlanConv,  // MCNN_LAYER_CONV
    PlanSame,  // MCNN_LAYER_DROPOUT
    PlanEltwise,  // MCNN_LAYER_ELTWISE
    PlanFC,  // MCNN_LAYER_FC
    PlanLrn,  // MCNN_LAYER_LRN
    PlanPool,  // MCNN_LAYER_POOLING
    PlanSame,  // MCNN_LAYER_RELU
    PlanSame,  // MCNN_LAYER_SOFTMAX
    PlanDeconv,  // MCNN_LAYER_DECONV
    PlanInpImg,  // MCNN_LAYER_INPIMG
    PlanShape,  // MCNN_LAYER_CONCAT
    PlanSame,  // MCNN_LAYER_SCALE
    nullptr,
    PlanSame,  // MCNN_LAYER_SIGMOID
    nullptr,
    PlanUpSample,  // MCNN_LAYER_UPSAMPLE
    PlanShape,  // MCNN_LAYER_SLICE
    PlanNorm,  // MCNN_LAYER_NORMALIZE
    PlanShape,  // MCNN_LAYER_FLATTEN
    PlanDetOut,  // MCNN_LAYER_DETOUT
    PlanShape,  // MCNN_LAYER_RESHAPE
    PlanIntegral,  // MCNN_LAYER_GPU_16
    PlanPriorBox,  // MCNN_LAYER_PRIORBOX
    PlanSame,  // MCNN_LAYER_SHUFFLE
    nullptr,
    PlanShape,  // MCNN_LAYER_PERMUTE
    PlanResize,  // MCNN_LAYER_RESIZE_BILINEAR
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    PlanNorm,  // 0x5520
    nullptr,
    nullptr,
    PlanNorm,  // 0x5523
    nullptr,
    PlanConv,  // 0x5525
    PlanDFT,  // 0x5526
    PlanBlend,  // 0x5527
};

// Plans one layer: shape checks, output nodes, scratch images, op count.
u32 PlanLayer(ST_MCNNNETCL* net, i32 i, NodeList* l) {
  McnnClNetInfo* ni = net->pstNetInfo;
  McnnClLayer* L = &net->pstLayers[i];
  McnnClParam* p = static_cast<McnnClParam*>(L->pvdParam);
  McnnClImg& out = L->pstOut[0];
  const McnnClImg* in = L->iInpNum > 0 ? &L->pstInp[0] : nullptr;
  if (mcClFusedWithRelu(net, i)) {
    const u32 rid = net->pstLayers[i + 1].pstOut[0].iImgID;
    out.iImgID = rid;
  }
  const i64 slot = static_cast<i64>(L->iType) - MCNN_LAYER_FIRST;
  const PlanFn plan = slot >= 0 && slot < static_cast<i64>(sizeof kPlans / sizeof kPlans[0]) ? kPlans[slot] : nullptr;
  if (!plan) {
    MCNN_CL_LOG("Error, Unknow type %x  \n", L->iType);
    return MCNN_CL_ERR_LAYER_TYPE;
  }
  PlanCtx c{ni, L, p, &out, in, false, McnnClImg{}};
  const u32 planned = plan(&c);
  if (planned == kPlanDone) return 0;
  if (planned != kPlanNodes) return planned;
  for (i32 k = 0; k < L->iOutNum; ++k) {
    u32 st = GetNode(l, &L->pstOut[k]);
    if (st != 0) {
      MCNN_CL_LOG("mcGetImgFromImgNodeList_cl Err: %x \n", st);
      return st;
    }
  }
  if (c.inter) {
    const u32 st = TwoScratch(l, c.interShape, p);
    if (st != 0) return st;
  }
  // MVN's block sums on large maps: a node reserved under the layer's id.
  if (L->iType == 0x5523 && in->iImgHgt >= 33 && in->iImgWth >= 33) {
    McnnClImg s = out;
    s.iImgID &= 0xFFFu;
    s.iImgHgt = (in->iImgHgt + 3) / 4;
    s.iImgWth = (in->iImgWth + 3) / 4;
    u32 st = GetNode(l, &s);
    if (st != 0) return st;
    p->aiScratch[0] = s.iImgID;
    st = FreeNode(l, s.iImgID);
    if (st != 0) return st;
  }
  // The input layer's staging image (mean / norm read it, write the output)
  // and the LRN squares: a node of their own while the layer runs.
  if ((L->iType == MCNN_LAYER_INPIMG && (p->iHasMean == 1 || p->iHasNorm == 1)) || L->iType == MCNN_LAYER_LRN) {
    McnnClImg s = out;
    s.iImgID &= 0xFFFu;
    u32 st = GetNode(l, &s);
    if (st != 0) return st;
    p->aiScratch[0] = s.iImgID;
    st = FreeNode(l, s.iImgID);
    if (st != 0) return st;
  }
  return 0;
}

// Reads image `num` in some input of layers from `from` on.
bool ReadLater(const ST_MCNNNETCL* net, i32 from, u32 id, bool withNode) {
  for (i32 j = from; j < net->iLayerNum; ++j) {
    const McnnClLayer& L = net->pstLayers[j];
    for (i32 k = 0; k < L.iInpNum; ++k) {
      const u32 x = L.pstInp[k].iImgID;
      if (withNode ? (x & 0xFFFFFu) == (id & 0xFFFFFu) : McnnClImgNum(x) == McnnClImgNum(id)) return true;
    }
  }
  return false;
}

bool InOutputMap(const McnnClNetInfo* ni, u32 id) {
  for (i32 k = 0; k < ni->iNetOutImgNum; ++k)
    if (McnnClImgNum(ni->pstOutMap[k].iImgID) == McnnClImgNum(id)) return true;
  return false;
}

u32 CreateImage(McnnClNetInfo* ni, McnnClImgBuf* b, i32 kind, i32 h, i32 w, i32 c, bool forceFloat) {
  const ST_CLINFO& cl = ni->stCL;
  cl_image_format f{CL_RGBA, (cl.iUseHalf && !forceFloat) ? static_cast<cl_channel_type>(CL_HALF_FLOAT)
                                                           : static_cast<cl_channel_type>(CL_FLOAT)};
  cl_image_desc d{};
  const i32 tw = (w + 3) / 4;
  if (kind == 1) {
    d.image_type = CL_MEM_OBJECT_IMAGE1D;
    d.image_width = static_cast<size_t>(tw);
  } else {
    d.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
    d.image_width = static_cast<size_t>(tw);
    d.image_height = static_cast<size_t>((h + 1) & ~1);
    d.image_array_size = static_cast<size_t>((c + 1) & ~1);
  }
  cl_int e = CL_SUCCESS;
  b->img = clCreateImage(cl.context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, &f, &d, nullptr, &e);
  if (e != CL_SUCCESS || !b->img) {
    if (kind == 1)
      MCNN_CL_LOG("1DImgPonSize: %d %d  %d \n", w, tw, e);
    else
      MCNN_CL_LOG("2DImgPonSize: %d %d %d %p %d \n", w, h, c, static_cast<void*>(b->img), e);
    return MCNN_CL_ERR_DEVICE;
  }
  size_t rp = 0, sp = 0;
  VlOclExt_ImagePitches(b->img, &rp, &sp);
  b->iKind = kind == 1 ? 1u : 3u;
  b->iRowPitch = static_cast<u32>(rp);
  b->iSlicePitch = static_cast<u32>(kind == 1 ? rp : sp);
  b->iArraySize = kind == 1 ? 1u : static_cast<u32>((c + 1) & ~1);
  b->iWidth = static_cast<u32>(tw * 4);
  b->iHeight = kind == 1 ? 1u : static_cast<u32>((h + 1) & ~1);
  b->iSize = kind == 1 ? rp : static_cast<u64>(sp) * b->iArraySize;
  return 0;
}

// The byte buffer of the output conversion (storage 3), when a layer
// planned one.
u32 DftBuffer(McnnClNetInfo* ni) {
  McnnClImg& d = ni->stDFTOutImg;
  if (d.iImgChnl < 1 || d.iImgHgt < 1 || d.iImgWth < 1) return 0;
  d.pmcImgBuf = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf)));
  if (!d.pmcImgBuf) {
    MCNN_CL_LOG("pstDFTOutImg->pmcImgBuf malloc failed! \n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  std::memset(d.pmcImgBuf, 0, sizeof(McnnClImgBuf));
  const i64 bytes = static_cast<i64>(d.iImgChnl) * d.iImgHgt * d.iImgWth;
  if (bytes > 0x7FFFFFFF || mcClCreateBuf(&ni->stCL, &d.pmcImgBuf->img, static_cast<i32>(bytes)) != 0) {
    d.pmcImgBuf->img = nullptr;
    MCNN_CL_LOG("mcClCreateBufFrmGpu Error");
    MCNN_CL_LOG("mcCreateUcharBuffer_cl Err: %x \n", MCNN_CL_ERR_DEVICE);
    return MCNN_CL_ERR_DEVICE;
  }
  d.pmcImgBuf->iStorage = 3;
  d.pmcImgBuf->iKind = 3;
  d.pmcImgBuf->iSize = static_cast<u64>(bytes);
  d.pmcImgBuf->iWidth = static_cast<u32>(d.iImgWth);
  d.pmcImgBuf->iHeight = static_cast<u32>(d.iImgHgt);
  d.pmcImgBuf->iArraySize = static_cast<u32>(d.iImgChnl);
  return 0;
}

}  // namespace

bool mcClFusedWithRelu(const ST_MCNNNETCL* net, i32 i) {
  if (i + 1 >= net->iLayerNum) return false;
  const McnnClLayer& L = net->pstLayers[i];
  const McnnClLayer& R = net->pstLayers[i + 1];
  if (R.iType != MCNN_LAYER_RELU || L.iOutNum != 1 || R.iInpNum != 1) return false;
  if (McnnClImgNum(R.pstInp[0].iImgID) != McnnClImgNum(L.pstOut[0].iImgID)) return false;
  // A pre-activation map read by a later layer cannot be fused away.
  if (McnnClImgNum(R.pstOut[0].iImgID) != McnnClImgNum(L.pstOut[0].iImgID) &&
      ReadLater(net, i + 2, L.pstOut[0].iImgID, false))
    return false;
  const McnnClParam* p = static_cast<const McnnClParam*>(L.pvdParam);
  const McnnClParam* r = static_cast<const McnnClParam*>(R.pvdParam);
  switch (L.iType) {
    case MCNN_LAYER_DECONV:
      return p->iKnlH == 2 && p->iKnlW == 2 && p->iStdH == 2 && p->iStdW == 2 && p->iDilH == 1 && p->iDilW == 1 &&
             p->stPad.iPadTop == 0 && p->stPad.iPadBottom == 0 && p->stPad.iPadLeft == 0 && p->stPad.iPadRight == 0;
    case MCNN_LAYER_ELTWISE:
      // Only the plain sum of two maps (no coefficients) has a fused kernel.
      return p->iEltOp == 1 && L.iInpNum == 2 && p->iCoefNum == 0 && r->iReluType >= 0 && r->iReluType <= 3;
    case MCNN_LAYER_CONV: {
      static const i32 kShapes[][6] = {{1, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1}, {1, 3, 1, 1, 1, 1}, {3, 1, 1, 1, 1, 1},
                                       {3, 3, 1, 1, 1, 1}, {3, 3, 1, 1, 2, 2}, {3, 3, 1, 1, 4, 4}, {3, 3, 1, 1, 8, 8},
                                       {3, 3, 2, 2, 1, 1}, {5, 5, 2, 2, 1, 1}, {7, 7, 1, 1, 1, 1}, {7, 7, 2, 2, 1, 1}};
      for (const auto& s : kShapes)
        if (p->iKnlH == s[0] && p->iKnlW == s[1] && p->iStdH == s[2] && p->iStdW == s[3] && p->iDilH == s[4] &&
            p->iDilW == s[5])
          return true;
      return false;
    }
    default:
      return false;
  }
}

u32 mcCreateFeaturMapPond_cl(ST_MCNNNETCL* net) {
  McnnClNetInfo* ni = net->pstNetInfo;
  NodeList l;
  const i32 n = net->iLayerNum;
  for (i32 i = 0; i < n;) {
    u32 st = PlanLayer(net, i, &l);
    if (st != 0) {
      MCNN_CL_LOG("mcSetLayerOutFeatureMapInfo_cl Err: %x \n", st);
      return st;
    }
    const bool fused = mcClFusedWithRelu(net, i);
    const i32 next = fused ? i + 2 : i + 1;
    McnnClLayer& L = net->pstLayers[i];
    if (fused) {
      // The ReLU's output is the fused layer's output.
      McnnClImg& r = net->pstLayers[i + 1].pstOut[0];
      const McnnClImg& o = L.pstOut[0];
      r.iImgID = o.iImgID;
      r.iImgPitch = o.iImgPitch;
      r.iPlaneSize = o.iPlaneSize;
      net->pstLayers[i + 1].pstInp[0] = o;
    }
    // Hand-over: later readers of each output see its node and pitches.
    for (i32 k = 0; k < L.iOutNum; ++k) {
      const McnnClImg& o = L.pstOut[k];
      bool read = false;
      for (i32 j = next; j < n; ++j) {
        McnnClLayer& M = net->pstLayers[j];
        for (i32 q = 0; q < M.iInpNum; ++q) {
          McnnClImg& x = M.pstInp[q];
          if (McnnClImgNum(x.iImgID) == McnnClImgNum(o.iImgID) && SameShape(x, o)) {
            x.iKind = o.iKind;
            x.iImgID = o.iImgID;
            x.iImgPitch = o.iImgPitch;
            x.iPlaneSize = o.iPlaneSize;
            read = true;
          }
        }
      }
      if (!read && McnnClImgRole(o.iImgID) == 7 && InOutputMap(ni, o.iImgID)) {
        if (ni->iInnerNetOutImgNum >= ni->iNetOutImgNum) {
          MCNN_CL_LOG("Too Many Net Output Image! \n");
          MCNN_CL_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", MCNN_CL_ERR_MODEL);
          return MCNN_CL_ERR_MODEL;
        }
        ni->pstNetOutImgArray[ni->iInnerNetOutImgNum++] = o;
      }
    }
    // Last use: inputs no later layer reads (same image and node) go back,
    // net outputs excepted. Done after the hand-over so that an in-place
    // layer's input node is freed once its readers moved to the new node.
    for (i32 k = 0; k < L.iInpNum; ++k) {
      const McnnClImg& x = L.pstInp[k];
      if (i == 0 || ReadLater(net, next, x.iImgID, true)) continue;
      if (McnnClImgRole(x.iImgID) == 7) {
        MCNN_CL_LOG("This Image is The Output Image of Net! %x \n", x.iImgID);
        continue;
      }
      bool stillOut = false;  // another input of this layer already freed it
      for (i32 q = 0; q < k; ++q)
        if ((L.pstInp[q].iImgID & 0xFFFFFu) == (x.iImgID & 0xFFFFFu)) stillOut = true;
      if (stillOut) continue;
      st = FreeNode(&l, x.iImgID);
      if (st != 0) {
        MCNN_CL_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", st);
        return st;
      }
    }
    i = next;
  }
  if (l.count > MCNN_CL_MAX_POND) {
    // Node numbers live in 8 bits of the id word: such a net cannot run.
    MCNN_CL_LOG("Too Many Image In Pond, Pond is Out\n");
    return MCNN_CL_ERR_MODEL;
  }
  if (!l.head) {
    MCNN_CL_LOG("Err: Img Node List Is Null!!!\n");
    MCNN_CL_LOG("Img Pond Is %d \n", 0);
    return 0;
  }
  ni->pstPond = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf) * static_cast<size_t>(l.count)));
  if (!ni->pstPond) {
    MCNN_CL_LOG("Img Pond %d %d \n", l.count, 0);
    return MCNN_CL_ERR_DEVICE;
  }
  std::memset(ni->pstPond, 0, sizeof(McnnClImgBuf) * static_cast<size_t>(l.count));
  ni->iPondNum = 0;
  for (Node* nd = l.head; nd; nd = nd->next) {
    McnnClImgBuf* b = &ni->pstPond[ni->iPondNum];
    const u32 st = CreateImage(ni, b, nd->kind, nd->h, nd->w, nd->c, false);
    if (st != 0) {
      MCNN_CL_LOG(nd->kind == 1 ? "mcCreate1DImgForPond_cl Err: %x \n" : "mcCreate2DImgArrayForPond_cl Err: %x \n", st);
      MCNN_CL_LOG("ImgNodeNum=%d\n", l.count);
      MCNN_CL_LOG("mcGpuImgPondCreateFrmNode_cl Err: %x \n", st);
      return st;
    }
    b->iNode = static_cast<u32>(nd->num);
    ++ni->iPondNum;
  }
  // Conversion images of the half-precision input and output stages (their
  // records carry a shape only in half precision).
  struct Stage {
    McnnClImg* img;
    const char* msg;
  };
  const Stage stages[] = {{&ni->stInpImgBuf0, "pstInpImgBuf0->pmcImgBuf malloc failed! \n"},
                          {&ni->stInpImgBuf1, "pstInpImgBuf1->pmcImgBuf malloc failed! \n"},
                          {&ni->stOutImgBuf0, "pstOutImgBuf0->pmcImgBuf malloc failed! \n"},
                          {&ni->stOutImgBuf1, "pstOutImgBuf1->pmcImgBuf malloc failed! \n"}};
  for (const Stage& s : stages) {
    McnnClImg& m = *s.img;
    if (m.iImgHgt < 1 || m.iImgWth < 1 || m.iImgChnl < 1 || m.iKind == 1 || m.pmcImgBuf) continue;
    m.pmcImgBuf = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf)));
    if (!m.pmcImgBuf) {
      MCNN_CL_LOG("%s", s.msg);
      return MCNN_CL_ERR_DEVICE;
    }
    std::memset(m.pmcImgBuf, 0, sizeof(McnnClImgBuf));
    const u32 st = mcCreateFloatImg2dArray_cl(ni, m.iImgWth, m.iImgHgt, m.iImgChnl, m.pmcImgBuf);
    if (st != 0) {
      MCNN_CL_LOG("mcCreateFloatImg2dArray_cl Err: %x \n", st);
      return st;
    }
  }
  return DftBuffer(ni);
}

u32 mcCreateFloatImg2dArray_cl(McnnClNetInfo* ni, i32 width, i32 height, i32 channels, McnnClImgBuf* buf) {
  if (!ni || !buf || width < 1 || height < 1 || channels < 1) {
    MCNN_CL_LOG("Cl Create Error");
    return MCNN_CL_ERR_DEVICE;
  }
  return CreateImage(ni, buf, 3, height, width, channels, true);
}

u32 mcPickCLImgFromPond(McnnClNetInfo* ni, McnnClImg* img) {
  img->pmcImgBuf = nullptr;
  const u32 kind = img->iKind == 1 ? 1u : 3u;
  McnnClImgBuf* choice = nullptr;
  const u32 w = static_cast<u32>(img->iImgWth), h = static_cast<u32>(kind == 1 ? 1 : img->iImgHgt),
            c = static_cast<u32>(kind == 1 ? 1 : img->iImgChnl);
  for (i32 k = 0; k < ni->iPondNum; ++k) {
    McnnClImgBuf* b = &ni->pstPond[k];
    if (b->iKind != kind || b->iWidth < w || b->iHeight < h || b->iArraySize < c) continue;
    if (img->iImgID != 0) {
      if (b->iNode == McnnClImgNode(img->iImgID)) {
        choice = b;
        break;
      }
    } else if (!b->iInUse) {
      if (!choice || b->iWidth < choice->iWidth || b->iHeight < choice->iHeight || b->iArraySize < choice->iArraySize)
        choice = b;
    }
  }
  if (!choice) {
    MCNN_CL_LOG("Pick Img Buffer Err: %d %d  %p \n", ni->iPondNum, static_cast<i32>(img->iImgID),
                static_cast<void*>(ni->pstPond));
    return MCNN_CL_ERR_DEVICE;
  }
  img->pmcImgBuf = choice;
  choice->iInUse = 1;
  choice->event = nullptr;
  return 0;
}

void mcReleasePondImg_cl(McnnClImg* img) {
  if (!img || !img->pmcImgBuf) return;
  img->pmcImgBuf->iInUse = 0;
  mcClReleaseEvent(img->pmcImgBuf->event);
  img->pmcImgBuf->event = nullptr;
}

u32 mcWriteNetInpImgDataCL(McnnClNetInfo* ni, const float* values, i32 channels, i32 height, i32 width, i32 kind,
                           i32 rowPitch, i32 planePitch, McnnClImg* target) {
  if (!target->pmcImgBuf || !values) return MCNN_CL_ERR_DEVICE;
  if (ni->stCL.iUseHalf) return MCNN_CL_ERR_UNSUPPORTED;
  const size_t origin[3] = {0, 0, 0};
  const i32 H = kind == 1 ? 1 : height, C = kind == 1 ? 1 : channels, W4 = Round4(width);
  const size_t region[3] = {static_cast<size_t>(W4 / 4), static_cast<size_t>(H), static_cast<size_t>(C)};
  // A texel row covers W rounded up to 4 values: a width that is not a
  // multiple of 4 goes through rows of that many values, so the write never
  // reads past the caller's rows. The write blocks: the caller's samples may
  // go as soon as the forward returns, even a failed one.
  float* staged = nullptr;
  if (W4 != width) {
    staged = static_cast<float*>(MMemAlloc(0, static_cast<size_t>(C) * H * W4 * sizeof(float)));
    if (!staged) return MCNN_CL_ERR_NO_MEMORY;
    for (i32 c = 0; c < C; ++c)
      for (i32 y = 0; y < H; ++y) {
        float* d = staged + (static_cast<size_t>(c) * H + y) * W4;
        std::memcpy(d, values + static_cast<size_t>(c) * planePitch + static_cast<size_t>(y) * rowPitch,
                    static_cast<size_t>(width) * sizeof(float));
        for (i32 x = width; x < W4; ++x) d[x] = 0.0f;
      }
    values = staged;
    rowPitch = W4;
    planePitch = W4 * H;
  }
  const cl_int e = clEnqueueWriteImage(ni->stCL.queue, target->pmcImgBuf->img, CL_TRUE, origin,
                                       region, static_cast<size_t>(rowPitch) * 4,
                                       kind == 1 ? 0 : static_cast<size_t>(planePitch) * 4, values, 0, nullptr, nullptr);
  if (staged) MMemFree(0, staged);
  if (e != CL_SUCCESS) MCNN_CL_LOG("input clEnqueueWriteImage error %d\n", e);
  return static_cast<u32>(e);
}

u32 mcReadNetOutImgDataCL(McnnClNetInfo* ni, McnnClImg* O, SuperNetImg* U) {
  if (O->pmcImgBuf && O->pmcImgBuf->iStorage == 1) {
    // A host result (detections): rows of the record's width.
    const i32 H = O->iImgHgt, W = O->iImgWth;
    if (!U->pvdData || U->iImgWth < W || U->iImgHgt < H || U->iRowPitch < W || !O->pmcImgBuf->pvdHost) {
      MCNN_CL_LOG("ReadImg0: %p \n", U->pvdData);
      return MCNN_CL_ERR_SIZE;
    }
    for (i32 y = 0; y < H; ++y)
      std::memcpy(static_cast<float*>(U->pvdData) + static_cast<size_t>(y) * U->iRowPitch,
                  static_cast<const float*>(O->pmcImgBuf->pvdHost) + static_cast<size_t>(y) * W, static_cast<size_t>(W) * 4);
    return 0;
  }
  if (O->pmcImgBuf && O->pmcImgBuf->iStorage == 3) {
    // The output conversion's bytes, exactly the caller's shape.
    if (U->iImgWth != O->iImgWth || U->iImgHgt != O->iImgHgt || U->iImgChnl != O->iImgChnl || O->iKind != 3 ||
        !U->pvdData) {
      MCNN_CL_LOG("Net Output Size Maybe Wrong:USER OUT: W:%d H:%d C:%d WP:%d MP:%d;NET OUT: W:%d H:%d C:%d WP:%d MP:%d\n",
                  U->iImgWth, U->iImgHgt, U->iImgChnl, U->iRowPitch, U->iPlanePitch, O->iImgWth, O->iImgHgt,
                  O->iImgChnl, O->iImgPitch, O->iPlaneSize);
      return MCNN_CL_ERR_SIZE;
    }
    const size_t bytes = static_cast<size_t>(O->iImgWth) * O->iImgHgt * O->iImgChnl;
    const cl_int e = clEnqueueReadBuffer(ni->stCL.queue, O->pmcImgBuf->img, CL_TRUE, 0, bytes, U->pvdData, 0, nullptr,
                                         nullptr);
    if (e != CL_SUCCESS) {
      MCNN_CL_LOG("clEnqueueReadBuffer: %d \n", e);
      return MCNN_CL_ERR_DEVICE;
    }
    return 0;
  }
  O->iImgPitch = Round4(O->iImgWth);
  O->iPlaneSize = O->iImgPitch * O->iImgHgt;
  const i32 C = O->iKind == 1 ? 1 : O->iImgChnl, H = O->iKind == 1 ? 1 : O->iImgHgt, W = O->iImgWth;
  const i64 need = static_cast<i64>(C) * H * W;
  if (static_cast<i64>(U->iImgChnl) * U->iImgHgt * U->iImgWth < need || U->iImgWth > U->iRowPitch ||
      static_cast<i64>(U->iRowPitch) * U->iImgHgt > U->iPlanePitch || U->iImgWth < 1 || U->iImgHgt < 1) {
    MCNN_CL_LOG("Net Output Size Maybe Wrong:USER OUT: W:%d H:%d C:%d WP:%d MP:%d;NET OUT: W:%d H:%d C:%d WP:%d MP:%d\n",
                U->iImgWth, U->iImgHgt, U->iImgChnl, U->iRowPitch, U->iPlanePitch, W, H, C, O->iImgPitch,
                O->iPlaneSize);
    return MCNN_CL_ERR_SIZE;
  }
  if (!U->pvdData) {
    // Reading into nothing is refused before any map.
    MCNN_CL_LOG("ReadImg0: %p \n", U->pvdData);
    return MCNN_CL_ERR_SIZE;
  }
  McnnClImgBuf* b = O->pmcImgBuf;
  if (!b || !b->img) return MCNN_CL_ERR_DEVICE;
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {static_cast<size_t>((W + 3) / 4), static_cast<size_t>(H), static_cast<size_t>(C)};
  size_t rp = 0, sp = 0;
  cl_int e = CL_SUCCESS;
  void* m = clEnqueueMapImage(ni->stCL.queue, b->img, CL_TRUE, CL_MAP_READ, origin, region, &rp, &sp, 0, nullptr,
                              nullptr, &e);
  if (e != CL_SUCCESS || !m) {
    MCNN_CL_LOG("ReadImg1: %d \n", e);
    return MCNN_CL_ERR_DEVICE;
  }
  b->pvdHost = m;
  b->iRowPitch = static_cast<u32>(rp);
  if (sp) b->iSlicePitch = static_cast<u32>(sp);
  float* dst = static_cast<float*>(U->pvdData);
  u32 st = 0;
  if (C <= U->iImgChnl && H <= U->iImgHgt && W <= U->iImgWth) {
    for (i32 c = 0; c < C; ++c)
      for (i32 y = 0; y < H; ++y)
        std::memcpy(dst + static_cast<size_t>(c) * U->iPlanePitch + static_cast<size_t>(y) * U->iRowPitch,
                    static_cast<const u8*>(m) + static_cast<size_t>(c) * sp + static_cast<size_t>(y) * rp,
                    static_cast<size_t>(W) * 4);
  } else if (O->iKind != 1 && H == 1 && W == 1 && C == U->iImgWth && U->iImgHgt == 1 && U->iImgChnl == 1) {
    for (i32 c = 0; c < C; ++c)
      std::memcpy(dst + c, static_cast<const u8*>(m) + static_cast<size_t>(c) * sp, 4);
  } else if (O->iKind == 1 && W == U->iImgChnl && U->iImgWth == 1 && U->iImgHgt == 1) {
    for (i32 k = 0; k < W; ++k)
      std::memcpy(dst + static_cast<size_t>(k) * U->iPlanePitch, static_cast<const float*>(m) + k, 4);
  } else {
    MCNN_CL_LOG("Net Output Size Maybe Wrong:USER OUT: W:%d H:%d C:%d WP:%d MP:%d;NET OUT: W:%d H:%d C:%d WP:%d MP:%d\n",
                U->iImgWth, U->iImgHgt, U->iImgChnl, U->iRowPitch, U->iPlanePitch, W, H, C, O->iImgPitch,
                O->iPlaneSize);
    st = MCNN_CL_ERR_SIZE;
  }
  clEnqueueUnmapMemObject(ni->stCL.queue, b->img, m, 0, nullptr, nullptr);
  b->pvdHost = nullptr;
  return st;
}
