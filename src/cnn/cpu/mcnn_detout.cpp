// Detection-output layer of the CPU net (the host routine both back ends
// share) and its entry to the shared box sort.
#include "cnn/core/mcnn_alloc.h"
#include "cnn/core/mcnn_detout_host.h"
#include "cnn/core/mcnn_sort.h"
#include "cnn/cpu/mcnn_detect.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_param_detout.h"
#include "cnn/cpu/mcnn_pond.h"

// Connects the CPU net's detection-output layer to the shared host routine and box sort. At load
// time ProtoDetOut fills the layer's parameter record from the model; BindDetOut later points that
// record at the current input and output images, and PlanDetOut handles placement.
// mcDetectionOutputInter checks its arguments, passes the data with float counts to the host
// routine and maps its statuses to the layer's own. kMcnnLayerOpsDetOut ties the loading, binding
// and planning steps together.
void mcQuickSortDetBoxes(float* boxes, i32* labels, float* scores, i32 lo, i32 hi) {
  mcQuickSortScoredBoxes(boxes, labels, scores, lo, hi);
}

namespace {

// Height times width in 64 bits, with negative sizes counted as zero. The channel count is not
// included, so the data is taken as one plane: 100 x 4 gives 400.
i64 Floats(const McnnBlobRef* b) {
  return static_cast<i64>(b->iImgHgt > 0 ? b->iImgHgt : 0) * (b->iImgWth > 0 ? b->iImgWth : 0);
}

}  // namespace

u32 mcDetectionOutputInter(const McnnBlobRef* conf, const McnnBlobRef* loc, const McnnBlobRef* priors,
                           const McnnDetOutParam* param, McnnBlobRef* output) {
  // Null records must be ruled out before their data pointers are read; the two cases return
  // different codes, 834 and 835.
  if (!conf || !loc || !priors || !param || !output) return MCNN_DETOUT_NULL_RECORD;
  if (!conf->pfImgData || !loc->pfImgData || !priors->pfImgData || !output->pfImgData) return MCNN_DETOUT_BAD;
  const McnnDetHostIn in{conf->pfImgData, Floats(conf), loc->pfImgData, Floats(loc), priors->pfImgData, Floats(priors),
                         priors->iImgWth};
  const McnnDetHostParam hp{param->iNumClasses, param->iBackgroundLabelId, param->iNmsTopK,
                            param->iKeepTopK,   param->fNmsThreshold,      param->fConfidenceThreshold};
  // Every status other than OK ends in 835; the cases differ only in what they log, and a status
  // not listed here logs nothing.
  switch (mcDetectionOutputHost(&in, &hp, output->pfImgData, Floats(output))) {
    case MCNN_DETHOST_OK: return MCNN_OK;
    case MCNN_DETHOST_THRESHOLD:
      MCNN_LOG("Error: fNmsThreshold:%f and fConfidenceThreshold:%f.\n", static_cast<double>(param->fNmsThreshold),
               static_cast<double>(param->fConfidenceThreshold));
      break;
    case MCNN_DETHOST_SIZE: MCNN_LOG("DetectionOutput Size Err!\n"); break;
    case MCNN_DETHOST_NO_BOXES: MCNN_LOG("Error: Malloc pfBBoxes.\n"); break;
    case MCNN_DETHOST_NO_WORK: MCNN_LOG("Error: Malloc DetectionOutput buffers.\n"); break;
  }
  return MCNN_DETOUT_BAD;
}

// The kind's row of operations: loading from the model (proto fields, the
// room of the weight arrays in the parameter block, weights) and the
// refresh of the layer record before each forward.

namespace {

using namespace mcnnkit;
using namespace mcnnplan;

// The reads follow the order of the fields in the model, so they cannot be rearranged:
// fNmsThreshold, for example, comes before iNmsTopK. The input count comes last and must be read
// before the inputs are added.
u32 ProtoDetOut(McnnProtoCtx* c) {
  McnnProtoReader* r = c->r;
  McnnDetOutParam* p = static_cast<McnnDetOutParam*>(c->record);
  p->iNumClasses = r->Int();
  p->iBackgroundLabelId = r->Int();
  p->fNmsThreshold = r->Float();
  p->iNmsTopK = r->Int();
  p->iKeepTopK = r->Int();
  p->fConfidenceThreshold = r->Float();
  const i32 n = r->Int();
  MCNN_TRY(AddInputs(c, n, 3));
  MCNN_TRY(AddOutput(c));
  return MCNN_OK;
}

// Input order is location, confidence, priors, whereas mcDetectionOutputInter takes confidence
// first.
u32 BindDetOut(McnnNet*, McnnLayerUnit* u, i32, i32, const SuperNetImg*) {
  void* rec = u->pvdLayerParam;
  McnnDetOutParam* p = static_cast<McnnDetOutParam*>(rec);
  p->stLocData = Ref(In(u, 0));
  p->stConfData = Ref(In(u, 1));
  p->stPriorData = Ref(In(u, 2));
  p->stOutData = Ref(Out(u));
  return MCNN_OK;
}

u32 PlanDetOut(const McnnNet*, McnnLayerUnit* u, McnnPlanList* l) {
  return MustOutPlace(u, "DetectionOutput Do Not Support Feature-Map InPlace Err!\n", l);
}

}  // namespace

// The record size must stay that of McnnDetOutParam, the type to which ProtoDetOut and BindDetOut
// cast the untyped record.
const McnnLayerOps kMcnnLayerOpsDetOut = {
    sizeof(McnnDetOutParam), "DetectionOutput Layer Init Err: %x \n", "DetectionOutput Param Set Err: %x \n",
    ProtoDetOut, nullptr, nullptr, "mcPreExeDetectionOutputSet Err: %x \n", MCNN_PLACE_OUT, nullptr, BindDetOut,
    "mcSetDetectionOutputOutImg Err: %x \n", PlanDetOut};
