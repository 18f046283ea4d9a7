// Image pond: buffer sharing planned over a list of image nodes while the
// layers are walked in order.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_net.h"
#include "cnn/cpu/mcnn_pond.h"
#include "platform/mmem.h"

namespace {

// Owner of the node list of one planning run.
struct NodeOwner {
  McnnImgNode* head = nullptr;
  i32 count = 0;
  i32 counter = 0;
  ~NodeOwner() {
    if (!head) MCNN_LOG("Img Node List Is Null Err!!!\n");
    while (head) {
      McnnImgNode* n = head->pstNext;
      MMemFree(0, head);
      head = n;
    }
  }
};

// The list as the steps see it.
struct NodeList {
  i32* counter;
  i32* count;
  McnnImgNode** head;
};

void SetNode(McnnImage* rec, i32 index) {
  rec->iImgID = (rec->iImgID & ~MCNN_ID_NODE_MASK) | (static_cast<u32>(index) << MCNN_ID_NODE_SHIFT);
}

u32 GetNode(NodeList* l, McnnImage* rec) { return mcGetImgFromImgNodeList(rec, l->counter, l->count, l->head); }

u32 ThrowNode(NodeList* l, i32 k) { return mcThrowImgToImgList(k, *l->count, *l->head); }

// A scratch-shape record (bordered, padded or uncropped) takes a node and
// hands it back at once; its id word is returned.
u32 ScratchNode(NodeList* l, const McnnImage& base, i32 C, i32 H, i32 W, u32* idWord) {
  McnnImage rec{};
  rec.iImgDim = base.iImgDim;
  rec.iImgID = McnnImgId(base.iImgID);
  rec.iImgChnl = C;
  rec.iImgHgt = H;
  rec.iImgWth = W;
  rec.iImgPitch = McnnPitchOf(H, W);
  u32 st = GetNode(l, &rec);
  if (st != MCNN_OK) return st;
  *idWord = rec.iImgID;
  return ThrowNode(l, static_cast<i32>(McnnImgNodeIndex(rec.iImgID)));
}

bool EqualShape(const McnnImage& a, const McnnImage& b) {
  return a.iImgWth == b.iImgWth && a.iImgHgt == b.iImgHgt && a.iImgChnl == b.iImgChnl;
}

void SetPitches(McnnLayerUnit* u) {
  for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
    McnnImage& o = u->stOutTensor.pstTensData[k];
    o.iImgPitch = McnnPitchOf(o.iImgHgt, o.iImgWth);
  }
}

// The output takes its first input's node (in place).
void ShareNode(McnnLayerUnit* u) {
  McnnImage& o = u->stOutTensor.pstTensData[0];
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  o.iImgID = (in.iImgID & (MCNN_ID_MASK | MCNN_ID_NODE_MASK)) | (o.iImgID & MCNN_ID_ROLE_MASK);
}

u32 OwnNodes(NodeList* l, McnnLayerUnit* u) {
  for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
    const u32 st = GetNode(l, &u->stOutTensor.pstTensData[k]);
    if (st != MCNN_OK) return st;
  }
  return MCNN_OK;
}

// Placement for types that take either placement in framework 187 and must
// be in place in 170.
u32 Flexible(const McnnNet* net, McnnLayerUnit* u, const char* placeMsg, const char* fwMsg, NodeList* l) {
  if (net->iFramework == MCNN_FRAMEWORK_187) {
    if (u->iOutPlace == 0) {
      ShareNode(u);
      return MCNN_OK;
    }
    return OwnNodes(l, u);
  }
  if (net->iFramework == MCNN_FRAMEWORK_170) {
    if (u->iOutPlace == 1) {
      if (placeMsg) MCNN_LOG("%s", placeMsg);
      return MCNN_ERR_MODEL;
    }
    ShareNode(u);
    return MCNN_OK;
  }
  MCNN_LOG("%s", fwMsg);
  return MCNN_ERR_MODEL;
}

u32 MustInPlace(McnnLayerUnit* u, const char* msg) {
  if (u->iOutPlace == 1) {
    if (msg) MCNN_LOG("%s", msg);
    return MCNN_ERR_MODEL;
  }
  ShareNode(u);
  return MCNN_OK;
}

u32 MustOutPlace(McnnLayerUnit* u, const char* msg, NodeList* l) {
  if (u->iOutPlace == 0) {
    if (msg) MCNN_LOG("%s", msg);
    return MCNN_ERR_MODEL;
  }
  return OwnNodes(l, u);
}

u32 ConvInfo(McnnLayerUnit* u, NodeList* l) {
  McnnConvParam* p = static_cast<McnnConvParam*>(u->pvdLayerParam);
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  const McnnImage& out = u->stOutTensor.pstTensData[0];
  const i64 Hp = static_cast<i64>(p->stPad.iPadTop) + in.iImgHgt + p->stPad.iPadBottom;
  const i64 Wp = static_cast<i64>(p->stPad.iPadLeft) + in.iImgWth + p->stPad.iPadRight;
  if (!(p->iFullConv == 1 && out.iImgDim == 1)) {
    if (p->iStride_h < 1 || p->iStride_w < 1) {
      MCNN_LOG("CONV Feature-Map Size Err!\n");
      return MCNN_ERR_MODEL;
    }
    const i64 oh = (Hp - (static_cast<i64>(p->iDilation_h) * (static_cast<i64>(p->iKnlSize_h) - 1) + 1)) / p->iStride_h + 1;
    const i64 ow = (Wp - (static_cast<i64>(p->iDilation_w) * (static_cast<i64>(p->iKnlSize_w) - 1) + 1)) / p->iStride_w + 1;
    if (oh != out.iImgHgt || ow != out.iImgWth) {
      MCNN_LOG("CONV Feature-Map Size Err!\n");
      return MCNN_ERR_MODEL;
    }
  }
  u32 st = MustOutPlace(u, "Conv Do Not Support Feature-Map InPlace Err!\n", l);
  if (st != MCNN_OK) return st;
  if (Hp > in.iImgHgt && Wp > in.iImgWth) {
    if (Hp > (i64{1} << 16) || Wp > (i64{1} << 16)) return MCNN_ERR_MODEL;
    st = ScratchNode(l, in, in.iImgChnl, static_cast<i32>(Hp), static_cast<i32>(Wp), &p->iBorderImgID);
  }
  return st;
}

u32 PoolInfo(const McnnNet* net, McnnLayerUnit* u, NodeList* l) {
  McnnPoolParam* p = static_cast<McnnPoolParam*>(u->pvdLayerParam);
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  const McnnImage& out = u->stOutTensor.pstTensData[0];
  u32 st = MustOutPlace(u, "Pool Do Not Support Feature-Map InPlace Err!\n", l);
  if (st != MCNN_OK || p->iGlobalPooling == 1) return st;
  const McnnPad& pd = p->stPoolPad;
  const i32 kW = p->iKernelWth, kH = p->iKernelHgt, sx = p->iStrideWth, sy = p->iStrideHgt;
  if (sx < 1 || sy < 1 || kW < 1 || kH < 1) return MCNN_ERR_MODEL;
  // Sizes and window counts in 64 bits with saturated conversions, so that
  // outside parameters cannot overflow; a mismatch is refused below.
  i64 eW, eH;
  const float qW = static_cast<float>(i64{pd.iPadLeft} + pd.iPadRight - kW + in.iImgWth) / static_cast<float>(sx);
  const float qH = static_cast<float>(i64{pd.iPadTop} + pd.iPadBottom - kH + in.iImgHgt) / static_cast<float>(sy);
  if (net->iFramework == MCNN_FRAMEWORK_17) {
    // The layer's floor rule: floor(q + 1) windows.
    eW = McnnWordToInt(std::floor(qW + 1.0f));
    eH = McnnWordToInt(std::floor(qH + 1.0f));
  } else if (net->iFramework == MCNN_FRAMEWORK_170) {
    eW = i64{McnnWordToInt(std::ceil(qW))} + 1;
    eH = i64{McnnWordToInt(std::ceil(qH))} + 1;
  } else if (net->iFramework == MCNN_FRAMEWORK_187) {
    eW = out.iImgWth;
    eH = out.iImgHgt;
  } else {
    MCNN_LOG("ERROR: Training Frame Only Support (Caffe, Tensorflow, Pytorch, Maxnet) .\n");
    return MCNN_ERR_POOL_FRAMEWORK;
  }
  if (eW != out.iImgWth || eH != out.iImgHgt) {
    MCNN_LOG("POOL Feature-Map Size Err! %d %d %d %d %d %d Pad:%d %d %d %d Knl:%d %d Std: %d %d \n", in.iImgHgt,
             in.iImgWth, out.iImgHgt, out.iImgWth, static_cast<i32>(std::min<i64>(eH, INT32_MAX)),
             static_cast<i32>(std::min<i64>(eW, INT32_MAX)), pd.iPadTop, pd.iPadBottom, pd.iPadLeft, pd.iPadRight, kW, kH,
             sy, sx);
    return MCNN_ERR_MODEL;
  }
  const i64 Hp = static_cast<i64>(in.iImgHgt) + pd.iPadTop + pd.iPadBottom;
  const i64 Wp = static_cast<i64>(in.iImgWth) + pd.iPadLeft + pd.iPadRight;
  i64 H = Hp, W = Wp;
  const i64 needW = (eW - 1) * sx + kW, needH = (eH - 1) * sy + kH;
  if (needW > Wp || needH > Hp) {
    W = needW;
    H = needH;
  }
  if (H > in.iImgHgt && W > in.iImgWth) {
    if (H > (i64{1} << 16) || W > (i64{1} << 16)) return MCNN_ERR_MODEL;
    st = ScratchNode(l, in, in.iImgChnl, static_cast<i32>(H), static_cast<i32>(W), &p->iBorderImgID);
  }
  return st;
}

u32 DeconvInfo(McnnLayerUnit* u, NodeList* l) {
  McnnDeConvParam* p = static_cast<McnnDeConvParam*>(u->pvdLayerParam);
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  const McnnImage& out = u->stOutTensor.pstTensData[0];
  if (u->iOutPlace == 0) {
    MCNN_LOG("layer should be outplace \n");
    return MCNN_ERR_MODEL;
  }
  const i64 Hf = static_cast<i64>(p->iDilation_h) * (static_cast<i64>(p->iKnlSize_h) - 1) + (static_cast<i64>(in.iImgHgt) - 1) * p->iStride_h + 1;
  const i64 Wf = static_cast<i64>(p->iDilation_w) * (static_cast<i64>(p->iKnlSize_w) - 1) + (static_cast<i64>(in.iImgWth) - 1) * p->iStride_w + 1;
  if (Hf == out.iImgHgt && Wf == out.iImgWth) return OwnNodes(l, u);
  if (out.iImgHgt >= Hf && out.iImgWth >= Wf) {
    MCNN_LOG("DECONV Feature-Map Size Err!\n");
    return MCNN_ERR_MODEL;
  }
  u32 st = OwnNodes(l, u);
  if (st != MCNN_OK) return st;
  if (Hf > (i64{1} << 16) || Wf > (i64{1} << 16)) return MCNN_ERR_MODEL;
  return ScratchNode(l, out, out.iImgChnl, static_cast<i32>(Hf), static_cast<i32>(Wf), &p->iFullOutImgID);
}

// Checks the layer's shapes and placement and gives its outputs nodes.
u32 OutInfo(const McnnNet* net, McnnLayerUnit* u, NodeList* l, const char** step) {
  SetPitches(u);
  const McnnImage* in = u->stInpTensor.iTensLen > 0 ? &u->stInpTensor.pstTensData[0] : nullptr;
  const McnnImage* out = u->stOutTensor.iTensLen > 0 ? &u->stOutTensor.pstTensData[0] : nullptr;
  auto equal = [&](const char* msg) {
    if (in && out && EqualShape(*in, *out)) return true;
    if (msg) MCNN_LOG("%s", msg);
    return false;
  };
  switch (u->iLayerType) {
    case MCNN_LAYER_BN:
      *step = "mcSetBNOutImg Err: %x \n";
      if (!equal("BN Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return Flexible(net, u, "BN Do Not Support Feature-Map OutPlace Err!\n", "BN framework not support yet Err!\n", l);
    case MCNN_LAYER_CONV: *step = "mcSetConvOutImg Err: %x \n"; return ConvInfo(u, l);
    case MCNN_LAYER_DROPOUT:
      *step = "mcSetDropOutOutImg Err: %x \n";
      if (!equal("DropOut Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return MustInPlace(u, "DropOut Do Not Support Feature-Map OutPlace Err!\n");
    case MCNN_LAYER_ELTWISE:
      *step = "mcSetEltOutImg Err: %x \n";
      if (!equal("ELT Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return MustOutPlace(u, "Elt Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_FC:
      *step = "mcSetFCOutImg Err: %x \n";
      if (u->iOutPlace == 0) {
        MCNN_LOG("FC Do Not Support Feature-Map InPlace Err!\n");
        return MCNN_ERR_MODEL;
      }
      if (out->iImgDim != 1) {
        MCNN_LOG("FC Out-Img Dim ERR: C:%d H:%d W:%d", out->iImgChnl, out->iImgHgt, out->iImgWth);
        return MCNN_ERR_MODEL;
      }
      return OwnNodes(l, u);
    case MCNN_LAYER_LRN:
      *step = "mcSetLrnOutImg Err: %x \n";
      if (!equal(nullptr)) return MCNN_ERR_MODEL;
      return MustInPlace(u, "Lrn Do Not Support Feature-Map OutPlace Err!\n");
    case MCNN_LAYER_POOLING: *step = "mcSetPoolOutImg Err: %x \n"; return PoolInfo(net, u, l);
    case MCNN_LAYER_RELU:
      *step = "mcSetReluOutImg Err: %x \n";
      if (!equal("Relu Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return Flexible(net, u, "Relu Do Not Support Feature-Map OutPlace Err!\n", "RELU framework not support yet Err!\n",
                      l);
    case MCNN_LAYER_SOFTMAX:
      *step = "mcSetSoftOutImg Err: %x \n";
      if (!equal("SOFT Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return MustInPlace(u, nullptr);
    case MCNN_LAYER_DECONV: *step = "mcSetDeConvOutImg Err: %x \n"; return DeconvInfo(u, l);
    case MCNN_LAYER_INPIMG: *step = nullptr; return OwnNodes(l, u);
    case MCNN_LAYER_CONCAT:
      *step = "mcSetConcOutImg Err: %x \n";
      return MustOutPlace(u, "Conc Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_SCALE:
      *step = "mcSetScaleOutImg Err: %x \n";
      if (!equal("Scale Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return MustInPlace(u, "Scale Do Not Support Feature-Map OutPlace Err!\n");
    case MCNN_LAYER_ROIPOOL:
      *step = "mcSetRoiPoolOutImg Err: %x \n";
      return MustOutPlace(u, "RoiPool Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_SIGMOID:
      *step = "mcSetSigmoidOutImg Err: %x \n";
      if (!equal("Sigmoid Feature-Map Size Err!\n")) return MCNN_ERR_MODEL;
      return Flexible(net, u, nullptr, "Sigmoid framwork not support yet Err!\n", l);
    case MCNN_LAYER_UPSAMPLE:
      *step = "mcSetUpSampleOutImg Err: %x \n";
      return MustOutPlace(u, "UpSample Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_SLICE:
      *step = "mcSetSliceOutImg Err: %x \n";
      return MustOutPlace(u, "Slice Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_NORMALIZE:
      *step = "mcSetNormalizeOutImg Err: %x \n";
      return MustOutPlace(u, "Normalize Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_FLATTEN:
      *step = "mcSetFlattenOutImg Err: %x \n";
      return MustOutPlace(u, "Flatten Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_DETOUT:
      *step = "mcSetDetectionOutputOutImg Err: %x \n";
      return MustOutPlace(u, "DetectionOutput Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_RESHAPE:
      *step = "mcSetReshapeOutImg Err: %x \n";
      return MustOutPlace(u, "Reshape Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_PRIORBOX:
      *step = "mcSetPriorBoxOutImg Err: %x \n";
      return MustOutPlace(u, "PriorBox Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_SHUFFLE:
      *step = "mcSetShuffleChannelOutImg Err: %x \n";
      return MustOutPlace(u, "ShuffleChannel Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_PERMUTE:
      *step = "mcSetPermuteOutImg Err: %x \n";
      return MustOutPlace(u, "Permute Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_PROPOSAL:
      *step = "mcSetProposalOutImg Err: %x \n";
      return MustOutPlace(u, "Proposal Do Not Support Feature-Map InPlace Err!\n", l);
    case MCNN_LAYER_RESIZE_BILINEAR:
      *step = nullptr;
      return MustOutPlace(u, "Resize Bilinear Do Not Support Feature-Map InPlace Err!\n", l);
    default: *step = nullptr; return MCNN_ERR_MODEL;
  }
}

// True when an input record of a layer after `i` names the image.
bool ReadLater(const McnnNet* net, i32 i, u32 id) {
  for (i32 j = i + 1; j < net->iLayerNum; ++j) {
    const McnnTensor& t = net->pstLayerUnitHead[j].stInpTensor;
    for (i32 k = 0; k < t.iTensLen; ++k)
      if (McnnSameImage(t.pstTensData[k].iImgID, id)) return true;
  }
  return false;
}

}  // namespace

u32 mcAddImgNode(McnnImage* image, i32* counter, i32* count, McnnImgNode** head) {
  const i32 index = *counter + 1;
  if (index > MCNN_MAX_POND_NODES) return MCNN_ERR_MODEL;
  McnnImgNode* n = static_cast<McnnImgNode*>(MMemAlloc(0, sizeof(McnnImgNode)));
  if (!n) {
    MCNN_LOG("malloc the new node err: %p \n", static_cast<void*>(n));
    MCNN_LOG("mcAddImgNode Err \n");
    return *count == 1 ? MCNN_ERR_NODE_LIST : MCNN_ERR_MODEL;
  }
  *n = McnnImgNode{1, image->iImgDim, index, image->iImgChnl, image->iImgHgt, image->iImgWth,
                   McnnPitchOf(image->iImgHgt, image->iImgWth), nullptr};
  McnnImgNode** link = head;
  while (*link) link = &(*link)->pstNext;
  *link = n;
  *counter = index;
  ++*count;
  SetNode(image, index);
  return MCNN_OK;
}

u32 mcGetImgFromImgNodeList(McnnImage* image, i32* counter, i32* count, McnnImgNode** head) {
  if (*head && *count >= 2) {
    const i64 need = static_cast<i64>(image->iImgPitch) * image->iImgChnl;
    for (McnnImgNode* n = *head; n; n = n->pstNext) {
      if (n->iUsed == 0 && static_cast<i64>(n->iImgPitch) * n->iImgChnl >= need) {
        n->iUsed = 1;
        SetNode(image, n->iNodeID);
        return MCNN_OK;
      }
    }
  }
  return mcAddImgNode(image, counter, count, head);
}

u32 mcThrowImgToImgList(i32 nodeIndex, i32 count, McnnImgNode* head) {
  if (!head) return MCNN_ERR_THROW_IMAGE;
  if (count == 1) {
    if (head->iNodeID != nodeIndex) {
      MCNN_LOG("Throw Img Err: %d  %d \n", nodeIndex, head->iNodeID);
      return MCNN_ERR_THROW_IMAGE;
    }
    head->iUsed = 0;
    return MCNN_OK;
  }
  for (McnnImgNode* n = head; n; n = n->pstNext)
    if (n->iNodeID == nodeIndex) {
      n->iUsed = 0;
      return MCNN_OK;
    }
  MCNN_LOG("Throw Img To Pond Err: %d \n", nodeIndex);
  return MCNN_ERR_THROW_IMAGE;
}

u32 mcSetLayerOutFeatureMapInfo(McnnNet* net, i32 layer, i32* counter, i32* count, McnnImgNode** head) {
  NodeList l{counter, count, head};
  const char* step = nullptr;
  const u32 st = OutInfo(net, &net->pstLayerUnitHead[layer], &l, &step);
  if (st != MCNN_OK && step) MCNN_LOG(step, st);
  return st;
}

void mcUpdateLatterLayeInpImgDim(McnnNet* net, i32 layer) {
  const McnnTensor& outs = net->pstLayerUnitHead[layer].stOutTensor;
  for (i32 k = 0; k < outs.iTensLen; ++k) {
    const McnnImage& o = outs.pstTensData[k];
    for (i32 j = layer + 1; j < net->iLayerNum; ++j) {
      McnnTensor& t = net->pstLayerUnitHead[j].stInpTensor;
      for (i32 q = 0; q < t.iTensLen; ++q) {
        McnnImage& r = t.pstTensData[q];
        if (McnnSameImage(r.iImgID, o.iImgID) && EqualShape(r, o)) {
          r.iImgDim = o.iImgDim;
          r.iImgID = o.iImgID;
          r.iImgPitch = o.iImgPitch;
        }
      }
    }
  }
}

u32 mcCreateFeaturMapPond(McnnNet* net) {
  NodeOwner owner;
  NodeList l{&owner.counter, &owner.count, &owner.head};
  const i32 L = net->iLayerNum;
  for (i32 i = 0; i < L; ++i) {
    McnnLayerUnit* u = &net->pstLayerUnitHead[i];
    if (owner.count >= MCNN_MAX_NODE_LIST) {
      MCNN_LOG("Too Many Image In Pond , Pond Is Out!!!!\n");
      return MCNN_ERR_MODEL;
    }
    const u32 st = mcSetLayerOutFeatureMapInfo(net, i, l.counter, l.count, l.head);
    if (st != MCNN_OK) {
      MCNN_LOG("mcSetLayerOutFeatureMapInfo Err: %x \n", st);
      return st;
    }
    if (i >= 1 && u->iOutPlace != 0 && owner.head) {
      const McnnTensor& t = u->stInpTensor;
      for (i32 k = 0; k < t.iTensLen; ++k) {
        const McnnImage& r = t.pstTensData[k];
        if (i < L - 1 && ReadLater(net, i, r.iImgID)) continue;
        if (McnnImgRole(r.iImgID) == MCNN_ROLE_NET_OUTPUT) {
          MCNN_LOG("This Image Is The Output Image Of Net! %x \n", r.iImgID);
          continue;
        }
        if (ThrowNode(&l, static_cast<i32>(McnnImgNodeIndex(r.iImgID))) != MCNN_OK) {
          MCNN_LOG("mcThrowImgToImgList Err: %x \n", MCNN_ERR_THROW_IMAGE);
          MCNN_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", MCNN_ERR_THROW_IMAGE);
          return MCNN_ERR_THROW_IMAGE;
        }
      }
    }
    if (i < L - 1) mcUpdateLatterLayeInpImgDim(net, i);
    for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
      const McnnImage& o = u->stOutTensor.pstTensData[k];
      if (McnnImgRole(o.iImgID) == MCNN_ROLE_NET_OUTPUT) {
        bool named = false;
        for (i32 q = 0; q < net->iNetOutImgNum; ++q)
          named |= McnnSameImage(net->pstNetOutputImgIDMapTable[q].iImgID, o.iImgID);
        if (named) {
          if (net->iInnerNetOutImgNum == net->iNetOutImgNum) {
            MCNN_LOG("Too Many Net Output Image! \n");
            MCNN_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", MCNN_ERR_MODEL);
            return MCNN_ERR_MODEL;
          }
          McnnImage& slot = net->pstNetOutImgArray[net->iInnerNetOutImgNum++];
          slot = o;
          slot.pfImgData = nullptr;
        }
      }
    }
  }
  const i32 n = owner.count;
  net->pstImgPond = static_cast<McnnPondBuf*>(MMemAlloc(0, sizeof(McnnPondBuf) * (n > 0 ? n : 1)));
  if (!net->pstImgPond) {
    MCNN_LOG("Img Pond %d %d \n", n, 0);
    MCNN_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", MCNN_ERR_NO_MEMORY);
    return MCNN_ERR_NO_MEMORY;
  }
  std::memset(net->pstImgPond, 0, sizeof(McnnPondBuf) * (n > 0 ? n : 1));
  if (n == 0) {
    MCNN_LOG("Img Pond Is %d \n", 0);
    return MCNN_OK;
  }
  for (McnnImgNode* node = owner.head; node; node = node->pstNext) {
    const u64 bytes = static_cast<u64>(node->iImgHgt) * static_cast<u64>((node->iImgWth + 3) & ~3) *
                      static_cast<u64>(node->iImgChnl) * 4u;
    void* buf = bytes <= 0x7FFFFFFFu ? mcFastMalloc_Align16Byte(bytes) : nullptr;
    if (!buf) {
      MCNN_LOG("mcFastMalloc_Align16Byte Err: %p \n", buf);
      MCNN_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", MCNN_ERR_NO_MEMORY);
      return MCNN_ERR_NO_MEMORY;
    }
    net->pstImgPond[net->iImgPondNum++] = McnnPondBuf{16, node->iNodeID, static_cast<i32>(bytes), 0, buf};
  }
  return MCNN_OK;
}
