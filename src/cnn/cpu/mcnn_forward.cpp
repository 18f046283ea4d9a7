// CPU forward loop: per-layer set-up, buffer look-up in the pond, the layer
// call, and the copy of the net outputs.
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_act.h"
#include "cnn/cpu/mcnn_conv.h"
#include "cnn/cpu/mcnn_conv_lanes.h"
#include "cnn/cpu/mcnn_conv_packs.h"
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_omp.h"

namespace {

enum class Place { kOut, kIn, kEither };

McnnImage& In(McnnLayerUnit* u, i32 k = 0) { return u->stInpTensor.pstTensData[k]; }
McnnImage& Out(McnnLayerUnit* u, i32 k = 0) { return u->stOutTensor.pstTensData[k]; }

u32 Buffers(McnnNet* net, McnnLayerUnit* u, bool inPlace, bool everyRun) {
  if (net->iForwardCount != 0 && !everyRun) return MCNN_OK;
  if (inPlace) {
    Out(u).pfImgData = In(u).pfImgData;
    return MCNN_OK;
  }
  for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
    if (mcPickImgFromPond(net, &Out(u, k)) != MCNN_OK) {
      MCNN_LOG("mcPickImgFromPond Err: %x \n", MCNN_ERR_NO_BUFFER);
      return MCNN_ERR_NO_BUFFER;
    }
  }
  return MCNN_OK;
}

// Placement check by the kind's rule, buffers on the first run, then the
// kind's refresh of its record (images, thread count). *msg names the step
// for the log.
u32 Setup(McnnNet* net, McnnLayerUnit* u, i32 threads, i32 inputCount, const SuperNetImg* inputs, const char** msg) {
  const i32 fw = net->iFramework;
  Place place = Place::kOut;
  const char* placeMsg = "layer should be outplace \n";
  bool everyRun = false;
  const McnnLayerOps* ops = mcLayerOps(static_cast<i32>(u->iLayerType));
  if (!ops) {
    *msg = nullptr;
    MCNN_LOG("Error: Unsupported Layer:%d \n", u->iLayerType);
    return MCNN_ERR_NO_FORWARD;
  }
  *msg = ops->setupText;
  if (ops->placeText) placeMsg = ops->placeText;
  switch (ops->placeRule) {
    case MCNN_PLACE_IN: place = Place::kIn; break;
    case MCNN_PLACE_IN_OR_EITHER_187: place = fw == 187 ? Place::kEither : Place::kIn; break;
    case MCNN_PLACE_RELU:
      if (fw == 17 || fw == 170) {
        place = Place::kIn;
      } else if (fw == 187) {
        place = Place::kEither;
        everyRun = u->iOutPlace == 0;
      } else {
        MCNN_LOG("RELU Framework error !");
        return MCNN_ERR_NO_BUFFER;
      }
      break;
    default: break;
  }
  const bool inPlace = u->iOutPlace == 0;
  if ((place == Place::kOut && inPlace) || (place == Place::kIn && !inPlace)) {
    MCNN_LOG("%s", placeMsg);
    return MCNN_ERR_PLACEMENT;
  }
  if (u->iLayerType == MCNN_LAYER_FC && Out(u).iImgDim != 1) {
    MCNN_LOG("FC Output Must Be Dim == 1 \n");
    return MCNN_ERR_NODE_LIST;
  }
  // The sigmoid picks its buffer in both placements (in place its node is
  // its input's).
  const bool pickAlways = u->iLayerType == MCNN_LAYER_SIGMOID && fw == 187;
  const u32 st = Buffers(net, u, inPlace && !pickAlways, everyRun);
  if (st != MCNN_OK) return st;
  return ops->bind(net, u, threads, inputCount, inputs);
}

bool ReadLater(const McnnNet* net, i32 i, u32 id) {
  for (i32 j = i + 1; j < net->iLayerNum; ++j) {
    const McnnTensor& t = net->pstLayerUnitHead[j].stInpTensor;
    for (i32 k = 0; k < t.iTensLen; ++k)
      if (McnnSameImage(t.pstTensData[k].iImgID, id)) return true;
  }
  return false;
}

// After the first successful run of layer i: hand back the buffers no later
// layer reads, pass the outputs' buffers to their readers and to the net
// output records.
void AfterFirstRun(McnnNet* net, i32 i) {
  McnnLayerUnit* u = &net->pstLayerUnitHead[i];
  const i32 L = net->iLayerNum;
  if (i >= 1 && u->iOutPlace != 0 && net->iImgPondNum > 0) {
    for (i32 k = 0; k < u->stInpTensor.iTensLen; ++k) {
      const McnnImage& r = In(u, k);
      if (i < L - 1 && ReadLater(net, i, r.iImgID)) continue;
      if (McnnImgRole(r.iImgID) == MCNN_ROLE_NET_OUTPUT) {
        MCNN_LOG("This Image Is The Output Image Of Net! %x \n", r.iImgID);
        continue;
      }
      if (!r.pfImgData) continue;
      for (i32 q = 0; q < net->iImgPondNum; ++q)
        if (static_cast<u32>(net->pstImgPond[q].iNodeID) == McnnImgNodeIndex(r.iImgID)) net->pstImgPond[q].iUsed = 0;
    }
  }
  for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
    const McnnImage& o = Out(u, k);
    if (i < L - 1)
      for (i32 j = i + 1; j < L; ++j) {
        McnnTensor& t = net->pstLayerUnitHead[j].stInpTensor;
        for (i32 q = 0; q < t.iTensLen; ++q)
          if (McnnSameImage(t.pstTensData[q].iImgID, o.iImgID)) t.pstTensData[q].pfImgData = o.pfImgData;
      }
    if (McnnImgRole(o.iImgID) == MCNN_ROLE_NET_OUTPUT)
      for (i32 q = 0; q < net->iInnerNetOutImgNum; ++q)
        if (net->pstNetOutImgArray[q].iImgID == o.iImgID) net->pstNetOutImgArray[q].pfImgData = o.pfImgData;
  }
}

// Whether layer j can hand its activation to the convolution before it
// (into *act): it is the ReLU family's image form, runs in place on exactly
// the convolution's output `o` (same image, shape and pitch) with a slope
// count its check accepts.
bool ActivationFolds(const McnnNet* net, i32 j, const McnnImage& o, McnnBandAct* act) {
  if (j >= net->iLayerNum) return false;
  const McnnLayerUnit* r = &net->pstLayerUnitHead[j];
  if (r->iLayerType != MCNN_LAYER_RELU || r->pfnLayerExe != mcLayerExeTable[MCNN_LAYER_RELU - MCNN_LAYER_FIRST])
    return false;
  const i32 fw = net->iFramework;
  if (r->iOutPlace != 0 || (fw != 17 && fw != 170 && fw != 187)) return false;
  if (r->stInpTensor.iTensLen != 1 || r->stOutTensor.iTensLen != 1) return false;
  const McnnReluParam* rp = static_cast<const McnnReluParam*>(r->pvdLayerParam);
  if (!rp) return false;
  const McnnImage& ri = r->stInpTensor.pstTensData[0];
  if (!McnnSameImage(o.iImgID, ri.iImgID) || ri.iImgDim == 1 || o.iImgChnl != ri.iImgChnl ||
      o.iImgHgt != ri.iImgHgt || o.iImgWth != ri.iImgWth || o.iImgPitch != ri.iImgPitch)
    return false;
  const i32 ns = rp->stSlopeData.iVectLenth;
  if (!rp->stSlopeData.pfVectData || (ns != 1 && ns != o.iImgChnl)) return false;
  act->type = rp->iReluType;
  act->slopes = rp->stSlopeData.pfVectData;
  act->count = ns;
  act->activates = true;
  return true;
}

bool SamePlanes(const McnnImage& a, const McnnImage& b) {
  return a.iImgDim != 1 && b.iImgDim != 1 && a.iImgChnl == b.iImgChnl && a.iImgHgt == b.iImgHgt &&
         a.iImgWth == b.iImgWth && a.iImgPitch == b.iImgPitch;
}

// Whether the C planes of `pitch` floats at a and at b share any float.
bool Overlap(const float* a, i64 aFloats, const float* b, i64 bFloats) {
  const uintptr_t x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
  return x < y + static_cast<uintptr_t>(bFloats) * sizeof(float) && y < x + static_cast<uintptr_t>(aFloats) * sizeof(float);
}

// Whether layer j, the plain sum of two images one of which is the
// convolution's (activated) output `o`, can hand that sum to the
// convolution `c` (into *act). Only once a forward has run: the buffers are
// then fixed, and the sum's buffer is known before the convolution runs.
// The first forward may have given the sum the buffer of the convolution's
// input (free by then): the bands may write there only when they read a
// bordered copy of the input instead, which the convolutions that take the
// sum over (the direct kernels) make whole before any band runs when the
// layer pads. The other operand must not lie in the buffer the convolution
// writes; a sum in place on either operand is fine, value by value.
bool SumFolds(const McnnNet* net, i32 j, const McnnLayerUnit* c, const McnnImage& o, McnnBandAct* act) {
  if (net->iForwardCount == 0 || j >= net->iLayerNum) return false;
  const McnnLayerUnit* e = &net->pstLayerUnitHead[j];
  if (e->iLayerType != MCNN_LAYER_ELTWISE ||
      e->pfnLayerExe != mcLayerExeTable[MCNN_LAYER_ELTWISE - MCNN_LAYER_FIRST])
    return false;
  const McnnEltwiseParam* ep = static_cast<const McnnEltwiseParam*>(e->pvdLayerParam);
  if (!ep || ep->iEltOp != MCNN_ELT_SUM || ep->stInpCoef.pfVectData) return false;
  if (e->stInpTensor.iTensLen != 2 || e->stOutTensor.iTensLen != 1) return false;
  const McnnImage* ops = e->stInpTensor.pstTensData;
  const McnnImage& sum = e->stOutTensor.pstTensData[0];
  const bool first = McnnSameImage(ops[0].iImgID, o.iImgID), second = McnnSameImage(ops[1].iImgID, o.iImgID);
  if (first == second) return false;
  const McnnImage& mine = ops[first ? 0 : 1];
  const McnnImage& other = ops[first ? 1 : 0];
  if (!SamePlanes(mine, o) || !SamePlanes(other, o) || !SamePlanes(sum, o)) return false;
  if (mine.pfImgData != o.pfImgData || !o.pfImgData || !other.pfImgData || !sum.pfImgData) return false;
  const McnnImage& in = c->stInpTensor.pstTensData[0];
  const i64 planes = static_cast<i64>(o.iImgChnl) * o.iImgPitch;
  const i64 inFloats = in.iImgDim == 1 ? in.iImgWth : static_cast<i64>(in.iImgChnl) * in.iImgPitch;
  const McnnConvParam* cp = static_cast<const McnnConvParam*>(c->pvdLayerParam);
  if (!in.pfImgData || inFloats < 0) return false;
  if (cp->stPad.enPadTerm != 1 && Overlap(sum.pfImgData, planes, in.pfImgData, inFloats)) return false;
  if (other.pfImgData != o.pfImgData && Overlap(other.pfImgData, planes, o.pfImgData, planes)) return false;
  if (sum.pfImgData != other.pfImgData && sum.pfImgData != o.pfImgData &&
      (Overlap(sum.pfImgData, planes, other.pfImgData, planes) || Overlap(sum.pfImgData, planes, o.pfImgData, planes)))
    return false;
  act->addend = other.pfImgData;
  act->sum = sum.pfImgData;
  act->planeValues = o.iImgHgt * o.iImgWth;
  act->outputFirst = first;
  return true;
}

// The last layer after layer i, a convolution, that its bands can take
// over (into *act), or -1: the activation of layer i + 1 (ActivationFolds),
// then the sum of the layer after it (SumFolds, the layer right after the
// convolution when no activation comes first). The convolution must be a
// plain one of one group, whose bands write whole planes of the output. Any
// other case, and any convolution path that does not apply it, leaves the
// layers to themselves.
i32 FoldsNext(const McnnNet* net, i32 i, McnnBandAct* act) {
  if (!McnnForward_FoldsActivations() || i + 1 >= net->iLayerNum) return -1;
  const McnnLayerUnit* c = &net->pstLayerUnitHead[i];
  if (c->iLayerType != MCNN_LAYER_CONV || c->pfnLayerExe != mcLayerExeTable[MCNN_LAYER_CONV - MCNN_LAYER_FIRST])
    return -1;
  const i32 fw = net->iFramework;
  if (fw != 17 && fw != 170 && fw != 187) return -1;
  if (c->stOutTensor.iTensLen != 1 || c->stInpTensor.iTensLen != 1) return -1;
  const McnnConvParam* cp = static_cast<const McnnConvParam*>(c->pvdLayerParam);
  if (!cp || cp->iFullConv == 1 || cp->iGroupNum != 1) return -1;
  const McnnImage& o = c->stOutTensor.pstTensData[0];
  if (o.iImgDim == 1) return -1;
  *act = McnnBandAct{0, nullptr, 0, false};
  act->activates = false;
  i32 last = -1;
  if (ActivationFolds(net, i + 1, o, act)) last = i + 1;
  const i32 next = last < 0 ? i + 1 : last + 1;
  if (SumFolds(net, next, c, o, act)) last = next;
  return last;
}

// Whether the convolution of layer j reads the image `v` (at `data`) that
// the bands of the convolution before it finish, through a border the
// direct kernels would copy it into: then those bands can write that
// bordered copy as they go (into *border, a buffer of its size, and *act),
// which saves the copy's own pass over the planes and its join. Only once a
// forward has run (the buffers are then fixed). A constant border only.
bool PadFolds(const McnnNet* net, i32 j, const McnnImage& v, float* data, McnnBandAct* act, McnnReadyBorder* border) {
  if (net->iForwardCount == 0 || j >= net->iLayerNum || !data) return false;
  const McnnLayerUnit* c = &net->pstLayerUnitHead[j];
  if (c->iLayerType != MCNN_LAYER_CONV || c->pfnLayerExe != mcLayerExeTable[MCNN_LAYER_CONV - MCNN_LAYER_FIRST])
    return false;
  if (c->stOutTensor.iTensLen != 1 || c->stInpTensor.iTensLen != 1) return false;
  const McnnConvParam* cp = static_cast<const McnnConvParam*>(c->pvdLayerParam);
  if (!cp || cp->iFullConv == 1 || cp->iGroupNum != 1) return false;
  const McnnPad& pad = cp->stPad;
  if (pad.enPadTerm != 1 || pad.enPadType != 0u || pad.iPadTop < 0 || pad.iPadBottom < 0 || pad.iPadLeft < 0 ||
      pad.iPadRight < 0)
    return false;
  const i32 k = cp->iKnlSize_h, st = cp->iStride_h, d = cp->iDilation_h;
  if (k != cp->iKnlSize_w || st != cp->iStride_w || d != cp->iDilation_w || k < 1 || k > 7 || st < 1 || st > 4 ||
      d < 1 || d > 8 || !mcConvDirectKnlTable[(k - 1) * 32 + (st - 1) * 8 + (d - 1)].c)
    return false;
  const McnnImage& in = c->stInpTensor.pstTensData[0];
  if (!McnnSameImage(in.iImgID, v.iImgID) || !SamePlanes(in, v) || in.pfImgData != data || v.iImgHgt < 1 ||
      v.iImgWth < 1)
    return false;
  const i32 Hp = pad.iPadTop + v.iImgHgt + pad.iPadBottom, Wp = pad.iPadLeft + v.iImgWth + pad.iPadRight;
  const i32 P = McnnPitchOf(Hp, Wp);
  float* b = static_cast<float*>(mcFastMalloc_Align16Byte(static_cast<u64>(v.iImgChnl) * P * 4));
  if (!b) return false;
  *border = McnnReadyBorder{b, data, v.iImgChnl, v.iImgHgt, v.iImgWth, v.iImgPitch, P, pad};
  act->padded = b;
  act->padPitch = P;
  act->padTop = pad.iPadTop;
  act->padBottom = pad.iPadBottom;
  act->padLeft = pad.iPadLeft;
  act->padRight = pad.iPadRight;
  act->padWidth = v.iImgWth;
  act->padValue = pad.fPadVal;
  act->planeValues = v.iImgHgt * v.iImgWth;
  return true;
}

// A bordered copy the forward had a convolution's bands write, offered to
// the layer that runs next on this thread and freed after it. A forward
// needs two: the one a convolution reads while its bands write the next.
class ReadyBorderHold {
 public:
  ~ReadyBorderHold() { Drop(); }
  McnnReadyBorder* Slot() { return &b_; }
  void Hold(i32 layer) { layer_ = layer; }
  void Offer() { McnnReadyBorder_Offer(b_.border ? &b_ : nullptr); }
  i32 Layer() const { return layer_; }
  void Drop() {
    McnnReadyBorder_Withdraw(&b_);
    if (b_.border) mcFastFree_Align16Byte(b_.border);
    b_.border = nullptr;
    layer_ = -1;
  }

 private:
  McnnReadyBorder b_{};
  i32 layer_ = -1;
};

}  // namespace

u32 mcPickImgFromPond(McnnNet* net, McnnImage* image) {
  const i64 need = static_cast<i64>(image->iImgPitch) * image->iImgChnl * 4;
  i32 found = -1;
  if (image->iImgID != 0) {
    for (i32 q = 0; q < net->iImgPondNum; ++q)
      if (static_cast<u32>(net->pstImgPond[q].iNodeID) == McnnImgNodeIndex(image->iImgID) &&
          net->pstImgPond[q].iBufSize >= need)
        found = q;
    if (found < 0) {
      MCNN_LOG("Pick Img Buffer Err: %x \n", image->iImgID);
      return MCNN_ERR_NO_BUFFER;
    }
  } else {
    for (i32 q = 0; q < net->iImgPondNum; ++q) {
      const McnnPondBuf& b = net->pstImgPond[q];
      if (b.iUsed == 0 && b.iBufSize >= need && b.iBufSize < 0x40000000 &&
          (found < 0 || b.iBufSize < net->pstImgPond[found].iBufSize))
        found = q;
    }
    if (found < 0) {
      MCNN_LOG("Pick Img Buffer Err: %d %d  %p \n", found, net->iImgPondNum, static_cast<void*>(image->pfImgData));
      return MCNN_ERR_NO_BUFFER;
    }
  }
  net->pstImgPond[found].iUsed = 1;
  image->pfImgData = static_cast<float*>(net->pstImgPond[found].pvdBuf);
  return MCNN_OK;
}

u32 mcGetTheNetOutImgData(i32 outputCount, SuperNetImg* outputs, McnnNet* net) {
  if (outputCount != net->iInnerNetOutImgNum || outputCount != net->iNetOutImgNum) {
    MCNN_LOG("iInnerNetOutImgNum != iOutImgNum: %d %d \n", net->iInnerNetOutImgNum, outputCount);
    return MCNN_ERR_NODE_LIST;
  }
  for (i32 k = 0; k < outputCount; ++k) {
    SuperNetImg& e = outputs[k];
    const u32 id = mcGetImgIDByName(e.acImgName, net->iNetOutImgNum, net->pstNetOutputImgIDMapTable);
    if (id == 0xFFFFFFFFu) {
      MCNN_LOG("Get Net Output ImgID Err!\n");
      return MCNN_ERR_NODE_LIST;
    }
    const i64 cap = static_cast<i64>(e.iImgChnl) * e.iImgHgt * e.iImgWth;
    const McnnImage* rec = nullptr;
    for (i32 q = 0; q < net->iInnerNetOutImgNum && !rec; ++q)
      if (McnnImgId(net->pstNetOutImgArray[q].iImgID) == id) rec = &net->pstNetOutImgArray[q];
    if (!rec) {
      char name[MCNN_NAME_LEN + 1] = {};
      std::memcpy(name, e.acImgName, MCNN_NAME_LEN);
      // The entry is left as it is and the other outputs are still copied,
      // as the device back end does.
      MCNN_LOG("Cant Find Matching Output Image: %s \n", name);
      continue;
    }
    const i64 C = rec->iImgChnl, H = rec->iImgHgt, W = rec->iImgWth;
    // The caller's buffer: its planes and rows must hold the sizes it gives.
    if (C * H * W > cap || !e.pvdData || !rec->pfImgData || e.iRowPitch < e.iImgWth ||
        static_cast<i64>(e.iPlanePitch) < static_cast<i64>(e.iImgHgt) * e.iRowPitch) {
      MCNN_LOG("Error: The external memory size is too small to save output data.\n");
      return MCNN_ERR_NODE_LIST;
    }
    float* d = static_cast<float*>(e.pvdData);
    if (C <= e.iImgChnl && H <= e.iImgHgt && W <= e.iImgWth) {
      if (rec->iImgDim == 1) {
        std::memcpy(d, rec->pfImgData, static_cast<size_t>(W) * sizeof(float));
      } else {
        for (i64 c = 0; c < C; ++c)
          for (i64 y = 0; y < H; ++y)
            std::memcpy(d + c * e.iPlanePitch + y * e.iRowPitch, rec->pfImgData + c * rec->iImgPitch + y * W,
                        static_cast<size_t>(W) * sizeof(float));
      }
    } else if (C == e.iImgWth && H == e.iImgHgt) {
      if (rec->iImgDim == 1 && e.iImgHgt == 1 && e.iImgWth == 1 && e.iImgChnl == W) {
        for (i64 q = 0; q < W; ++q) d[q * e.iPlanePitch] = rec->pfImgData[q];
      } else if (rec->iImgDim != 1 && W == 1 && e.iImgChnl == 1 && e.iImgHgt == 1) {
        for (i64 q = 0; q < C; ++q) d[q] = rec->pfImgData[q * rec->iImgPitch];
      } else {
        MCNN_LOG("Error: Not Supported Shape of Output.\n");
        return MCNN_ERR_NODE_LIST;
      }
    } else {
      MCNN_LOG("Error: Not Supported Shape of Output.\n");
      return MCNN_ERR_NODE_LIST;
    }
  }
  for (i32 q = 0; q < net->iImgPondNum; ++q) net->pstImgPond[q].iUsed = 0;
  if (net->iForwardCount == 0) {
    for (i32 k = 0; k < net->iInnerNetOutImgNum; ++k) {
      bool inPond = false;
      for (i32 q = 0; q < net->iImgPondNum; ++q)
        inPond |= static_cast<u32>(net->pstImgPond[q].iNodeID) == McnnImgNodeIndex(net->pstNetOutImgArray[k].iImgID);
      if (!inPond) MCNN_LOG("The Net Output Image's buffer do not in the pond!\n");
    }
  }
  ++net->iForwardCount;
  return MCNN_OK;
}

u32 mcNetForward(i32 inputCount, const SuperNetImg* inputs, i32 threadNum, PST_MCNNNET net, i32 outputCount,
                 SuperNetImg* outputs) {
  if (!net || (inputCount > 0 && !inputs) || (outputCount > 0 && !outputs) || inputCount < 0 || outputCount < 0)
    return MCNN_ERR_PLATFORM;
  if (net->iLayerNum < 1) return MCNN_OK;
  if (net->pstLayerUnitHead[0].iLayerType != MCNN_LAYER_INPIMG) return MCNN_ERR_FIRST_LAYER;
  const McnnThreadMemScope keep(net->hKeepMem);
  // Each layer's team at most the one the forward's gauge gives.
  McnnForwardTeam team(&net->stTeamGauge, threadNum);
  // A convolution that applied the next layer's activation (and the sum
  // after it) in its bands leaves those layers their set-up only: a region
  // of its own would wake the whole team for one pass over data the bands
  // had just written.
  i32 takenUpTo = -1;
  ReadyBorderHold holds[2];
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    McnnLayerUnit* u = &net->pstLayerUnitHead[i];
    const char* msg = nullptr;
    u32 st = Setup(net, u, threadNum, inputCount, inputs, &msg);
    if (st != MCNN_OK) {
      if (msg) MCNN_LOG(msg, st);
      MCNN_LOG("Before the Layer ERR: %d %d @@@ %d \n", static_cast<i32>(McnnLayerPos(u->iLayerIdx)),
               static_cast<i32>(u->iLayerType & 0xFF), static_cast<i32>(st));
      return st;
    }
    McnnBandAct act{};
    const bool skip = i <= takenUpTo;
    i32 last = -1;
    // The layer's weights packed at build, for the lanes form of its
    // convolution on this thread.
    const McnnLanePack* pack = mcLanePackOf(net, i);
    if (pack) mcnn_lanes::Arm(pack->kernel, pack->Co, pack->C, pack->taps, pack->packed);
    if (skip) {
      st = MCNN_OK;
    } else if (u->pfnLayerExe && (last = FoldsNext(net, i, &act)) > i) {
      // The image the layer after the taken ones reads: the sum's, or the
      // (activated) output.
      const McnnImage& o = Out(u);
      const McnnImage& v = act.addend ? net->pstLayerUnitHead[last].stOutTensor.pstTensData[0] : o;
      // The other hold may carry the copy this layer reads.
      ReadyBorderHold& ready = holds[0].Layer() == i ? holds[1] : holds[0];
      if (PadFolds(net, last + 1, v, act.addend ? act.sum : o.pfImgData, &act, ready.Slot())) ready.Hold(last + 1);
      McnnBandAct_Arm(&act);
      st = u->pfnLayerExe(u->pvdLayerParam);
      McnnBandAct_Arm(nullptr);
      if (st == MCNN_OK && act.applied) {
        takenUpTo = last;
        if (act.activates) McnnForward_CountFold();
        if (act.addend) McnnForward_CountFoldedSum();
        if (ready.Layer() >= 0) ready.Offer();
      } else {
        // Bands that did not all run leave the copy unfinished.
        ready.Drop();
      }
    } else {
      st = u->pfnLayerExe ? u->pfnLayerExe(u->pvdLayerParam) : MCNN_ERR_NO_FORWARD;
    }
    for (ReadyBorderHold& h : holds)
      if (h.Layer() == i) h.Drop();
    if (pack) mcnn_lanes::Arm(nullptr, 0, 0, 0, nullptr);
    if (st != MCNN_OK) {
      MCNN_LOG("Layer ERR: %d %d ### %x \n", static_cast<i32>(McnnLayerPos(u->iLayerIdx)),
               static_cast<i32>(u->iLayerType & 0xFF), st);
      return st;
    }
    if (net->iForwardCount == 0) AfterFirstRun(net, i);
  }
  const u32 st = mcGetTheNetOutImgData(outputCount, outputs, net);
  if (st != MCNN_OK) MCNN_LOG("mcGetTheNetOutImgData Err: %x \n", st);
  if (st == MCNN_OK) team.Done();
  return st;
}
