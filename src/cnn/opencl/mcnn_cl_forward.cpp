// Forward of device nets: per-layer pre-execution, dispatch with the fused
// pairs, hand-over of feature maps between layers and the output read-back.
#include <cstring>
#include <mutex>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

// Runs nets layer by layer: each layer is pre-executed, launched through its own entry or a joint
// one with the layer after it, and its images are then handed to later readers. Once all layers
// have succeeded, the outputs are looked up by name and read back. The steps share the net info,
// which holds the op cursor, the count of met inputs, the run count and the image pond. The run
// count grows only after a complete read-back, and a failure while it is still zero discards the
// kernels made so far. The dispatch table is separate from this and is filled once per process.
McnnClLayerEntry gMcnnClDispatch[MCNN_CL_GROUPS];

namespace {
std::once_flag gDispatchOnce;

// Each slot holds its row's entry; codes without a row refuse to run.
void FillDispatch() {
  for (i32 k = 0; k < MCNN_CL_GROUPS; ++k) {
    // Slot k belongs to layer type MCNN_LAYER_FIRST + k, so a lookup by type has to subtract the
    // same base.
    const McnnClLayerOps* row = mcClLayerOps(MCNN_LAYER_FIRST + k);
    gMcnnClDispatch[k] = row ? row->entry : mcUnsupportedLayer_cl;
  }
}
}  // namespace

// Filled once (nets are created from several threads; the table never
// changes afterwards).
void mcClFillDispatch(void) { std::call_once(gDispatchOnce, FillDispatch); }

namespace {

// Hand-over after layer i: dead inputs back to the pond, outputs' images to
// the later readers and the net output array.
void HandOver(i32 i, i32 next, ST_MCNNNETCL* net) {
  McnnClNetInfo* ni = net->pstNetInfo;
  const i32 n = net->iLayerNum;
  McnnClLayer& L = net->pstLayers[i];
  if (i != 0)
    for (i32 k = 0; k < L.iInpNum; ++k) {
      McnnClImg& x = L.pstInp[k];
      // The search begins at next, so a fused second layer does not count as a later reader. An
      // image still needed further on must stay out of the pond, or another layer could be given
      // it and overwrite it.
      bool later = false;
      for (i32 j = next; j < n && !later; ++j)
        for (i32 q = 0; q < net->pstLayers[j].iInpNum; ++q)
          if ((net->pstLayers[j].pstInp[q].iImgID & 0xFFFFFu) == (x.iImgID & 0xFFFFFu)) later = true;
      if (later) continue;
      // Role 7 marks a net output, which must survive until the read-back after the last layer.
      if (McnnClImgRole(x.iImgID) == 7) {
        MCNN_CL_LOG("This is Net Output Image: %x \n", x.iImgID);
        continue;
      }
      mcReleasePondImg_cl(&x);
    }
  // In a fused pair only the first layer is pre-executed, so the second layer's output takes its
  // buffer and actual size from the first.
  McnnClLayer& W = next == i + 2 ? net->pstLayers[i + 1] : L;  // writer of the final image
  if (&W != &L) {
    W.pstOut[0].pmcImgBuf = L.pstOut[0].pmcImgBuf;
    W.pstOut[0].iActHgt = L.pstOut[0].iActHgt;
    W.pstOut[0].iActWth = L.pstOut[0].iActWth;
  }
  for (i32 k = 0; k < L.iOutNum; ++k) {
    const McnnClImg& o = L.pstOut[k];
    for (i32 j = next; j < n; ++j)
      for (i32 q = 0; q < net->pstLayers[j].iInpNum; ++q) {
        McnnClImg& x = net->pstLayers[j].pstInp[q];
        // Only the low 20 bits of the IDs are compared: 0x12300005 and 0x45600005 name the same
        // image.
        if ((x.iImgID & 0xFFFFFu) != (o.iImgID & 0xFFFFFu)) continue;
        x.pmcImgBuf = o.pmcImgBuf;
        x.iActHgt = o.iActHgt;
        x.iActWth = o.iActWth;
      }
    if (McnnClImgRole(o.iImgID) == 7)
      for (i32 q = 0; q < ni->iInnerNetOutImgNum; ++q)
        if (ni->pstNetOutImgArray[q].iImgID == o.iImgID) {
          ni->pstNetOutImgArray[q].pmcImgBuf = o.pmcImgBuf;
          ni->pstNetOutImgArray[q].iActHgt = o.iActHgt;
          ni->pstNetOutImgArray[q].iActWth = o.iActWth;
          break;
        }
  }
}

// After a failed first forward the kernels made so far are dropped, so the
// next forward creates and binds every op again.
void DropKernels(McnnClNetInfo* ni) {
  // Once a forward has completed, the kernels are kept even if a later one fails.
  if (ni->iRunCnt != 0 || !ni->pCLOpKnl) return;
  for (i32 k = 0; k < ni->iOpNum; ++k)
    if (ni->pCLOpKnl[k]) {
      clReleaseKernel(ni->pCLOpKnl[k]);
      ni->pCLOpKnl[k] = nullptr;
    }
  // The aborted run may have stopped before releasing its images, so every pond node is marked
  // free for the next attempt.
  for (i32 k = 0; k < ni->iPondNum; ++k) ni->pstPond[k].iInUse = 0;
}

}  // namespace

u32 mcGetTheNetOutImgData_cl(i32 count, SuperNetImg* outputs, ST_MCNNNETCL* net) {
  McnnClNetInfo* ni = net->pstNetInfo;
  // All three counts must agree, because the loops below use count as the bound for the inner
  // output array as well.
  if (ni->iInnerNetOutImgNum != count || ni->iNetOutImgNum != count) {
    MCNN_CL_LOG("iInnerNetOutImgNum != iOutImgNum != pstNetInfo->iNetOutImgNum: %d %d %d \n", ni->iInnerNetOutImgNum,
                count, ni->iNetOutImgNum);
    return MCNN_CL_ERR_SIZE;
  }
  for (i32 k = 0; k < count; ++k) {
    // The extra zeroed byte keeps the name terminated even when it fills all MCNN_NAME_LEN bytes.
    char name[MCNN_NAME_LEN + 1] = {0};
    std::memcpy(name, outputs[k].acImgName, MCNN_NAME_LEN);
    const u32 num = mcGetImgIDByName_cl(name, ni->iNetOutImgNum, ni->pstOutMap);
    if (num == 0xFFFFFFFFu) {
      MCNN_CL_LOG("Get Net Output ImgID Err!\n");
      return MCNN_CL_ERR_SIZE;
    }
    McnnClImg* o = nullptr;
    for (i32 q = 0; q < count; ++q)
      if (McnnClImgNum(ni->pstNetOutImgArray[q].iImgID) == num) {
        o = &ni->pstNetOutImgArray[q];
        break;
      }
    if (!o) {
      MCNN_CL_LOG("Cant Find Matching Output Image: %s \n", name);
      continue;
    }
    const u32 st = mcReadNetOutImgDataCL(ni, o, &outputs[k]);
    if (st != 0) {
      MCNN_CL_LOG("mcReadNetOutImgDataCL Err: %x \n", st);
      return MCNN_CL_ERR_SIZE;
    }
  }
  // HandOver keeps net outputs in use, so their nodes are freed here, after the data has been read
  // and only on the first run.
  if (ni->iRunCnt == 0)
    for (i32 q = 0; q < ni->iNetOutImgNum && q < ni->iInnerNetOutImgNum; ++q)
      if (ni->pstNetOutImgArray[q].pmcImgBuf) ni->pstNetOutImgArray[q].pmcImgBuf->iInUse = 0;
  ni->iOpIdx = 0;
  // Reached only when the read-back did not fail, so an error above still counts as a failed first
  // forward and lets DropKernels act.
  ++ni->iRunCnt;
  return 0;
}

u32 mcNetForward_cl(i32 inputCount, const SuperNetImg* inputs, ST_MCNNNETCL* net, i32 outputCount,
                    SuperNetImg* outputs) {
  if (!net || !net->pstNetInfo) return MCNN_CL_ERR_NULL;
  McnnClNetInfo* ni = net->pstNetInfo;
  // Every forward starts at the first op, whatever a failed one left.
  ni->iOpIdx = 0;
  // Input layers use this count to choose their staging slot, so it has to restart with each
  // forward.
  ni->iNetInpMet = 0;
  if (net->iLayerNum < 1 || net->pstLayers[0].iType != MCNN_LAYER_INPIMG) {
    MCNN_CL_LOG("The first layer is not InpImg.\n");
    return MCNN_CL_ERR_FIRST_LAYER;
  }
  u32 st = 0;
  for (i32 i = 0; i < net->iLayerNum;) {
    McnnClLayer* L = &net->pstLayers[i];
    const bool fused = mcClFusedWithRelu(net, i);
    st = mcPreExeLayer_cl(inputCount, inputs, ni, L);
    if (st != 0) {
      MCNN_CL_LOG("Layer ERR: %d %d ### %x \n", static_cast<i32>(L->iLayerID - 0x505000u), static_cast<i32>(L->iType & 0xFF), st);
      break;
    }
    if (fused) {
      McnnClLayer* R = &net->pstLayers[i + 1];
      // The second layer of the pair skips mcPreExeLayer_cl, so its net pointer is set by hand
      // before the joint entry runs.
      McnnClHead(R->pvdParam)->pstNet = ni;
      st = mcClLayerOps(static_cast<i32>(L->iType))->fusedEntry(L->pvdParam, R->pvdParam);
      if (st != 0) {
        MCNN_CL_LOG("After the Layer ERR: %d %d $$$ %d \n", static_cast<i32>(L->iLayerID - 0x505000u),
                    static_cast<i32>(L->iType & 0xFF), static_cast<i32>(st));
        break;
      }
    } else {
      st = L->pfEntry ? L->pfEntry(L->pvdParam) : MCNN_CL_ERR_LAYER_TYPE;
      if (st != 0) {
        MCNN_CL_LOG("Layer ERR: %d %d ### %x \n", static_cast<i32>(L->iLayerID - 0x505000u), static_cast<i32>(L->iType & 0xFF), st);
        break;
      }
    }
    // A fused pair consumes two layers: a pair starting at 4 continues at 6.
    const i32 next = fused ? i + 2 : i + 1;
    HandOver(i, next, net);
    i = next;
  }
  if (st == 0) {
    st = mcGetTheNetOutImgData_cl(outputCount, outputs, net);
    if (st != 0) MCNN_CL_LOG("mcGetTheNetOutImgData_cl Err: %x \n", st);
  }
  // Covers a failed layer as well as a failed read-back.
  if (st != 0) DropKernels(ni);
  return st;
}

u32 mcSuperNetCLForward_cl(PST_MCNNNETCL* nets, i32 nNets, SuperNetInOut* io) {
  if (!io) {
    MCNN_CL_LOG("NULL == pstSuperNetInf \n");
    return MCNN_CL_ERR_NULL;
  }
  if (!nets) {
    MCNN_CL_LOG("NULL == pstMcnnNetHandle \n");
    return MCNN_CL_ERR_NULL;
  }
  // Nets run in order and the first failure ends the call, leaving the outputs of earlier nets
  // already written.
  for (i32 i = 0; i < nNets; ++i) {
    // Counts are clamped to 0..MCNN_MAX_NET_IMAGES, so -1 becomes 0. A clamped output count must
    // still equal the net's own, or the read-back refuses it.
    const i32 ni = io[i].iInpImgNum < 0 ? 0 : (io[i].iInpImgNum > MCNN_MAX_NET_IMAGES ? MCNN_MAX_NET_IMAGES : io[i].iInpImgNum);
    const i32 no = io[i].iOutImgNum < 0 ? 0 : (io[i].iOutImgNum > MCNN_MAX_NET_IMAGES ? MCNN_MAX_NET_IMAGES : io[i].iOutImgNum);
    const u32 st = mcNetForward_cl(ni, io[i].astInpImg, static_cast<ST_MCNNNETCL*>(nets[i]), no, io[i].astOutImg);
    if (st != 0) {
      MCNN_CL_LOG("iNetIdx: %d Err: %x \n", i, st);
      return st;
    }
  }
  return 0;
}
