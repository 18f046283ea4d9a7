// Pre-execution of device layers: the net record into the parameter record,
// output binding on the first forward, and the sizes each layer actually
// produces from the sizes its inputs actually have (each kind's rule is in
// its row).
//
// The launchers are bound to the planned sizes on the first forward, so an
// actual size may never exceed the planned one; each rule works the actual
// output size out by the layer's own arithmetic and the common check
// refuses a larger one.
#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "platform/android_log.h"

namespace mcnnclkit {

u32 SetActual(McnnClImg* o, i32 h, i32 w, const char* msg) {
  if (h > o->iImgHgt || w > o->iImgWth) {
    MCNN_CL_LOG("%d %d %d %d \n", h, o->iImgHgt, w, o->iImgWth);
    MCNN_CL_LOG(msg, MCNN_CL_ERR_SIZE);
    return MCNN_CL_ERR_SIZE;
  }
  o->iActHgt = h;
  o->iActWth = w;
  return 0;
}

u32 Refuse(const char* msg) {
  MCNN_CL_LOG(msg, MCNN_CL_ERR_SIZE);
  return MCNN_CL_ERR_SIZE;
}

void InputsAtPlanned(McnnClLayer* L) {
  for (i32 k = 0; k < L->iInpNum; ++k) {
    L->pstInp[k].iActHgt = L->pstInp[k].iImgHgt;
    L->pstInp[k].iActWth = L->pstInp[k].iImgWth;
  }
}

u32 SameAsInput(McnnClLayer* L, const char* msg) {
  return SetActual(&L->pstOut[0], L->pstInp[0].iActHgt, L->pstInp[0].iActWth, msg);
}

u32 AtPlanned(McnnClLayer* L, const char* msg) {
  for (i32 k = 0; k < L->iOutNum; ++k) {
    const u32 st = SetActual(&L->pstOut[k], L->pstOut[k].iImgHgt, L->pstOut[k].iImgWth, msg);
    if (st != 0) return st;
  }
  return 0;
}

u32 PreExeSame(McnnClNetInfo*, McnnClLayer* L, const char* msg, i32, const SuperNetImg*) {
  if (L->iInpNum > 0) return SameAsInput(L, msg);
  return AtPlanned(L, "mcPreExeLayer_cl Err: %x \n");
}

u32 PreExePlanned(McnnClNetInfo*, McnnClLayer* L, const char* msg, i32, const SuperNetImg*) {
  return AtPlanned(L, msg);
}

}  // namespace mcnnclkit

u32 mcPreExeLayer_cl(i32 inputCount, const SuperNetImg* inputs, McnnClNetInfo* ni, McnnClLayer* L) {
  if (L->iType < MCNN_LAYER_FIRST || L->iType > MCNN_CL_LAYER_LAST) {
    MCNN_CL_LOG("MCNN_GPU_NET_EXE_LAYERTYPE_ERR\n");
    return MCNN_CL_ERR_LAYER_TYPE;
  }
  if (L->iType == MCNN_LAYER_ROIPOOL) return 0;
  McnnClParamHead* p = McnnClHead(L->pvdParam);
  p->pstNet = ni;
  p->iConst = MCNN_ELEM_F32;
  const McnnClLayerOps* row = mcClLayerOps(static_cast<i32>(L->iType));
  const char* msg = row ? row->preexeText : nullptr;
  // Rows that bind outputs of their own (the output conversion's byte
  // buffer, the detections' host buffer) do it in their rule.
  if (ni->iRunCnt == 0 && !(row && row->ownBinding))
    for (i32 k = 0; k < L->iOutNum; ++k) {
      const u32 st = mcPickCLImgFromPond(ni, &L->pstOut[k]);
      if (st != 0) {
        MCNN_CL_LOG("mcPickCLImgFromPond Err: %x \n", st);
        if (msg) MCNN_CL_LOG(msg, st);
        return st;
      }
    }
  // A code without a row (no device net holds one): its planned size.
  if (!row) return mcnnclkit::AtPlanned(L, "mcPreExeLayer_cl Err: %x \n");
  return row->preexe(ni, L, msg, inputCount, inputs);
}
