// Detection output of a device net: the three input maps are read back into
// host arrays and the detections are computed on the host (decoding against
// the priors, per-class thresholding, sorting and greedy suppression).
#include <cstring>

#include "cnn/core/mcnn_detout_host.h"
#include "cnn/core/mcnn_sort.h"
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "cnn/opencl/mcnn_cl_param_detout.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

void mcQuickSortBBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi) {
  mcQuickSortScoredBoxes(boxes, labels, scores, lo, hi);
}

// Adapts the device records to the shared host routine. The records are checked before their data
// pointers, with a separate error code for each, and the result goes straight into out->pfData,
// with out->iCount passed as its size.
u32 mcDetectionOutput_c(const McnnClDetData* conf, const McnnClDetData* loc, const McnnClDetData* priors,
                        const McnnClDetParam* prm, McnnClDetData* out) {
  if (!conf || !loc || !priors || !prm || !out) return MCNN_CL_ERR_DET_RECORD;
  if (!conf->pfData || !loc->pfData || !priors->pfData || !out->pfData) return MCNN_CL_ERR_DET_DATA;
  const McnnDetHostIn in{conf->pfData, conf->iCount, loc->pfData, loc->iCount, priors->pfData, priors->iCount,
                         priors->iLen};
  const McnnDetHostParam hp{prm->iNumClasses, prm->iBackgroundLabelId, prm->iTopK,
                            prm->iKeepTopK,   prm->fNmsThreshold,      prm->fConfidenceThreshold};
  // Whatever the host routine reports, a failure leaves as MCNN_CL_ERR_DET_DATA; only the log line
  // tells the causes apart.
  switch (mcDetectionOutputHost(&in, &hp, out->pfData, out->iCount)) {
    case MCNN_DETHOST_OK: return 0;
    case MCNN_DETHOST_THRESHOLD:
      MCNN_CL_LOG("Error: fNmsThreshold:%f and fConfidenceThreshold:%f.\n", static_cast<double>(prm->fNmsThreshold),
                  static_cast<double>(prm->fConfidenceThreshold));
      break;
    case MCNN_DETHOST_NO_BOXES: MCNN_CL_LOG("Error: Malloc pfBBoxes.\n"); break;
    // These two causes add no message of their own here; mcDetectionOutputLayer_cl still logs the
    // returned code.
    case MCNN_DETHOST_SIZE:
    case MCNN_DETHOST_NO_WORK: break;
  }
  return MCNN_CL_ERR_DET_DATA;
}

namespace {

// One input map into its host array: planes of H x W values, no pitch.
u32 ReadMap(McnnClNetInfo* ni, const McnnClImg& m, float** host) {
  if (!m.pmcImgBuf || !m.pmcImgBuf->img) return MCNN_CL_ERR_DEVICE;
  // Kind 1 is read as a single row of W values. P rounds the row up to whole texels of four
  // values: W = 6 gives P = 8. The loop at the end closes the gap, moving row 1 from offset 8 to
  // offset 6; it goes upwards and uses memmove because source and target can overlap.
  const i32 C = m.iKind == 1 ? 1 : m.iImgChnl, H = m.iKind == 1 ? 1 : m.iImgHgt, W = m.iImgWth, P = (W + 3) & ~3;
  const size_t n = static_cast<size_t>(C) * H * P;
  // The array is allocated on the first run and reused afterwards, sized for the padded rows since
  // the read fills those before they are packed. ReleaseDetOut frees it.
  if (!*host) {
    *host = static_cast<float*>(MMemAlloc(0, n * sizeof(float)));
    if (!*host) {
      MCNN_CL_LOG("ReadImg0: %p \n", static_cast<void*>(*host));
      return MCNN_CL_ERR_NO_MEMORY;
    }
    std::memset(*host, 0, n * sizeof(float));
  }
  const size_t origin[3] = {0, 0, 0};
  // Image regions count texels, not values, so the width is P / 4: two texels for a row of six
  // values.
  const size_t region[3] = {static_cast<size_t>(P / 4), static_cast<size_t>(H), static_cast<size_t>(C)};
  // The read blocks, because the host uses the values as soon as this returns. The pitches are in
  // bytes; a slice pitch of 0 leaves it to the runtime, which is what OpenCL demands for a 2D
  // image.
  const cl_int e = clEnqueueReadImage(ni->stCL.queue, m.pmcImgBuf->img, CL_TRUE, origin, region,
                                      static_cast<size_t>(P) * 4, m.iKind == 1 ? 0 : static_cast<size_t>(P) * H * 4,
                                      *host, 0, nullptr, nullptr);
  if (e != CL_SUCCESS) {
    MCNN_CL_LOG("ReadImg1: %d \n", e);
    return MCNN_CL_ERR_DEVICE;
  }
  // Drop the row pitch: rows of W values back to back.
  if (P != W)
    for (size_t r = 0; r < static_cast<size_t>(C) * H; ++r) std::memmove(*host + r * W, *host + r * P, W * sizeof(float));
  return 0;
}

}  // namespace

u32 mcDetectionOutputLayer_cl(void* pv) {
  McnnClDetOutParam* p = static_cast<McnnClDetOutParam*>(pv);
  McnnClLayer* L = p->pstLayer;
  McnnClNetInfo* ni = p->pstNet;
  // pstDetOut is made by PreExeDetOut, so that step has to come before the first run of this
  // layer.
  if (L->iInpNum != 3 || !p->pstDetOut) return MCNN_CL_ERR_DEVICE;
  McnnClDetData d[3];
  for (int k = 0; k < 3; ++k) {
    const u32 st = ReadMap(ni, L->pstInp[k], &p->apfDetIn[k]);
    if (st != 0) return st;
    const McnnClImg& m = L->pstInp[k];
    d[k].pfData = p->apfDetIn[k];
    // Counts only real values, which is right because ReadMap has removed the row padding by now.
    d[k].iCount = static_cast<i64>(m.iKind == 1 ? 1 : m.iImgChnl) * (m.iKind == 1 ? 1 : m.iImgHgt) * m.iImgWth;
    d[k].iLen = m.iImgWth;
  }
  McnnClDetData o;
  o.pfData = static_cast<float*>(p->pstDetOut->pvdHost);
  // The room for results in values: 200 planned rows of 6 give 1200. It matches the size that
  // PreExeDetOut allocates.
  o.iCount = static_cast<i64>(L->pstOut[0].iImgHgt) * L->pstOut[0].iImgWth;
  o.iLen = L->pstOut[0].iImgWth;
  // Inputs in model order: locations, confidences, priors.
  const u32 st = mcDetectionOutput_c(&d[1], &d[0], &d[2], &p->stDet, &o);
  if (st != 0) MCNN_CL_LOG("mcDetectionOutput_c Err %x \n", st);
  return st;
}

// --- the kind's row: set-up, plan (rows on the host), host buffers

namespace {

using namespace mcnnclkit;

McnnClDetOutParam* DetOf(McnnClLayer* L) { return static_cast<McnnClDetOutParam*>(L->pvdParam); }

u32 SetupDetOut(McnnClSetupCtx* c) {
  McnnProtoReader* r = c->r;
  McnnClDetOutParam* p = c->Rec<McnnClDetOutParam>();
  // The words of the CPU engine's record, so one model runs on both.
  p->stDet.iNumClasses = r->Int();
  p->stDet.iBackgroundLabelId = r->Int();
  p->stDet.fNmsThreshold = r->Float();
  p->stDet.iTopK = r->Int();
  p->stDet.iKeepTopK = r->Int();
  p->stDet.fConfidenceThreshold = r->Float();
  const i32 n = r->Int();
  // The layer indexes its inputs as locations, confidences and priors, so any count but three is
  // refused at set-up.
  if (n != 3) return MCNN_CL_ERR_MODEL;
  return c->Ins(n) && c->Outs(1) ? 0u : static_cast<u32>(MCNN_CL_ERR_MODEL);
}

void ReleaseDetOut(McnnClLayer* L) {
  McnnClDetOutParam* p = DetOf(L);
  for (float*& h : p->apfDetIn) {
    if (h) MMemFree(0, h);
    h = nullptr;
  }
  if (p->pstDetOut) {
    // The values go before the record, since the record holds the only pointer used to free them.
    // Clearing the pointers makes a second call harmless.
    if (p->pstDetOut->pvdHost) MMemFree(0, p->pstDetOut->pvdHost);
    MMemFree(0, p->pstDetOut);
    p->pstDetOut = nullptr;
  }
}

u32 PlanDetOut(McnnClPlanCtx* c) {
  McnnClImg& out = *c->out;
  const McnnClImg* in = c->in;
  // Rows of six values on the host: no node, no launch.
  if (out.iImgWth != 6 || out.iImgChnl != 1) {
    MCNN_CL_LOG("DetectionOutput Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", in->iImgChnl, in->iImgHgt,
                in->iImgWth, out.iImgChnl, out.iImgHgt, out.iImgWth);
    return MCNN_CL_ERR_MODEL;
  }
  // The planned pitch is six rounded up to a multiple of four. The host buffer itself is packed at
  // six values per row, so code that walks the detections must step by the width and not by this
  // pitch.
  out.iImgPitch = 8;
  out.iPlaneSize = 8 * out.iImgHgt;
  return kMcnnClPlanDone;
}

u32 PreExeDetOut(McnnClNetInfo* ni, McnnClLayer* L, const char*, i32, const SuperNetImg*) {
  const char* msg = "mcPreExeDetectionOutputSet_cl Err: %x \n";
  McnnClDetOutParam* p = DetOf(L);
  // The buffer is set up only while the run count is 0. The inner test keeps an existing buffer if
  // this step is repeated before the count moves on.
  if (ni->iRunCnt == 0) {
    // The detections are written on the host: a zero-filled host buffer.
    if (!p->pstDetOut) {
      const size_t n = static_cast<size_t>(L->pstOut[0].iImgHgt) * L->pstOut[0].iImgWth;
      McnnClImgBuf* b = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf)));
      // The second allocation is tried only if the first succeeded, so a null host covers both
      // failures and the record is freed when it alone was obtained.
      void* host = b ? MMemAlloc(0, n * sizeof(float)) : nullptr;
      if (!host) {
        if (b) MMemFree(0, b);
        MCNN_CL_LOG(msg, MCNN_CL_ERR_NO_MEMORY);
        return MCNN_CL_ERR_NO_MEMORY;
      }
      std::memset(b, 0, sizeof(McnnClImgBuf));
      std::memset(host, 0, n * sizeof(float));
      b->iStorage = 1;
      b->pvdHost = host;
      p->pstDetOut = b;
    }
    // From here the output image refers to the host buffer that the layer writes. The record in p
    // stays the owner, and ReleaseDetOut frees it from there.
    L->pstOut[0].pmcImgBuf = p->pstDetOut;
  }
  return AtPlanned(L, msg);
}

}  // namespace

const McnnClLayerOps kMcnnClLayerOpsDetOut = {
    sizeof(McnnClDetOutParam), SetupDetOut, nullptr, ReleaseDetOut, PlanDetOut, nullptr, nullptr, PreExeDetOut, true,
    mcDetectionOutputLayer_cl, nullptr, nullptr};
