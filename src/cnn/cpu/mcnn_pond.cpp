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
#include "cnn/cpu/mcnn_layer_ops.h"
#include "cnn/cpu/mcnn_pond.h"
#include "platform/mmem.h"

namespace {

// Owner of the node list of one planning run.
struct NodeOwner {
  McnnImgNode* head = nullptr;
  i32 count = 0;
  // Starts at 0, so the first node gets index 1 and a node field of 0 in an id word matches no
  // node of the list.
  i32 counter = 0;
  // Runs on every return of mcCreateFeaturMapPond, failures included, so no return path there
  // frees nodes itself. The next pointer is read before the node is freed. An empty list only
  // logs.
  ~NodeOwner() {
    if (!head) MCNN_LOG("Img Node List Is Null Err!!!\n");
    while (head) {
      McnnImgNode* n = head->pstNext;
      MMemFree(0, head);
      head = n;
    }
  }
};

// Replaces just the node bits. The index is not masked, so it must fit eight bits or it would
// spill into the role bits; mcAddImgNode's limit sees to that. Index 3 becomes 0x3000 in the word.
void SetNode(McnnImage* rec, i32 index) {
  rec->iImgID = (rec->iImgID & ~MCNN_ID_NODE_MASK) | (static_cast<u32>(index) << MCNN_ID_NODE_SHIFT);
}

u32 GetNode(McnnPlanList* l, McnnImage* rec) { return mcGetImgFromImgNodeList(rec, l->counter, l->count, l->head); }

// Reads count and head at the moment of the call, because a node request just before may have
// grown the list or set its head.
u32 ThrowNode(McnnPlanList* l, i32 k) { return mcThrowImgToImgList(k, *l->count, *l->head); }

}  // namespace

namespace mcnnplan {

// A scratch-shape record (bordered, padded or uncropped) takes a node and
// hands it back at once; its id word is returned.
u32 ScratchNode(McnnPlanList* l, const McnnImage& base, i32 C, i32 H, i32 W, u32* idWord) {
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
  // Freed straight away, since the scratch data matters only while this one layer runs; a later
  // layer may take the same node for its output.
  return ThrowNode(l, static_cast<i32>(McnnImgNodeIndex(rec.iImgID)));
}

bool EqualShape(const McnnImage& a, const McnnImage& b) {
  return a.iImgWth == b.iImgWth && a.iImgHgt == b.iImgHgt && a.iImgChnl == b.iImgChnl;
}

bool Equal(const McnnLayerUnit* u, const char* msg) {
  // Only the first input and the first output are compared. A layer with no input or no output
  // counts as unequal, and the length test keeps element 0 from being read then.
  if (u->stInpTensor.iTensLen > 0 && u->stOutTensor.iTensLen > 0 &&
      EqualShape(u->stInpTensor.pstTensData[0], u->stOutTensor.pstTensData[0]))
    return true;
  if (msg) MCNN_LOG("%s", msg);
  return false;
}

void SetPitches(McnnLayerUnit* u) {
  for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
    McnnImage& o = u->stOutTensor.pstTensData[k];
    // The pitch is a whole plane rounded up to 4 floats, not a row: 5 x 7 gives 35, stored as 36.
    // The node search multiplies it by the channel count, so it must be set before a node is
    // requested.
    o.iImgPitch = McnnPitchOf(o.iImgHgt, o.iImgWth);
  }
}

// The output takes its first input's node (in place).
void ShareNode(McnnLayerUnit* u) {
  McnnImage& o = u->stOutTensor.pstTensData[0];
  const McnnImage& in = u->stInpTensor.pstTensData[0];
  // Image and node bits come from the input, while the role bits stay the output's own, so a net
  // output produced in place is still recognised by its role.
  o.iImgID = (in.iImgID & (MCNN_ID_MASK | MCNN_ID_NODE_MASK)) | (o.iImgID & MCNN_ID_ROLE_MASK);
}

// Stops at the first failure. Outputs served before it keep their nodes, which does no harm as the
// planning run is given up.
u32 OwnNodes(McnnPlanList* l, McnnLayerUnit* u) {
  for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
    const u32 st = GetNode(l, &u->stOutTensor.pstTensData[k]);
    if (st != MCNN_OK) return st;
  }
  return MCNN_OK;
}

// Placement for types that take either placement in framework 187 and must
// be in place in 170.
u32 Flexible(const McnnNet* net, McnnLayerUnit* u, const char* placeMsg, const char* fwMsg, McnnPlanList* l) {
  if (net->iFramework == MCNN_FRAMEWORK_187) {
    // iOutPlace 0 means in place. In this branch any other value gets separate nodes, while the
    // 170 branch below refuses only the value 1.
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

u32 MustOutPlace(McnnLayerUnit* u, const char* msg, McnnPlanList* l) {
  // Only 0 is refused here, whereas MustInPlace refuses only 1.
  if (u->iOutPlace == 0) {
    if (msg) MCNN_LOG("%s", msg);
    return MCNN_ERR_MODEL;
  }
  return OwnNodes(l, u);
}

}  // namespace mcnnplan

namespace {

using namespace mcnnplan;

// Checks the layer's shapes and placement by its kind's rule and gives its
// outputs nodes.
u32 OutInfo(const McnnNet* net, McnnLayerUnit* u, McnnPlanList* l, const char** step) {
  // Comes before the kind's plan step, which may ask for nodes and so needs the output pitches.
  SetPitches(u);
  const McnnLayerOps* ops = mcLayerOps(static_cast<i32>(u->iLayerType));
  // An unknown layer type leaves the step text null, so the caller returns the error without a
  // step message.
  if (!ops) {
    *step = nullptr;
    return MCNN_ERR_MODEL;
  }
  *step = ops->planText;
  return ops->plan(net, u, l);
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
  // Checked before the allocation. Counter and count move only once the node is linked, so a
  // refusal leaves the list as it was.
  if (index > MCNN_MAX_POND_NODES) return MCNN_ERR_MODEL;
  McnnImgNode* n = static_cast<McnnImgNode*>(MMemAlloc(0, sizeof(McnnImgNode)));
  if (!n) {
    MCNN_LOG("malloc the new node err: %p \n", static_cast<void*>(n));
    MCNN_LOG("mcAddImgNode Err \n");
    return *count == 1 ? MCNN_ERR_NODE_LIST : MCNN_ERR_MODEL;
  }
  *n = McnnImgNode{1, image->iImgDim, index, image->iImgChnl, image->iImgHgt, image->iImgWth,
                   McnnPitchOf(image->iImgHgt, image->iImgWth), nullptr};
  // Appending at the tail keeps the list in index order, so the search for a free node tries the
  // oldest first.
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
    // Capacity is compared in floats and in 64 bits, so the product cannot overflow. Shape does
    // not matter: a 10 x 10 x 8 record needs 800 floats and fits a free 20 x 20 x 2 node, which
    // also holds 800.
    const i64 need = static_cast<i64>(image->iImgPitch) * image->iImgChnl;
    for (McnnImgNode* n = *head; n; n = n->pstNext) {
      if (n->iUsed == 0 && static_cast<i64>(n->iImgPitch) * n->iImgChnl >= need) {
        // The node keeps the size it was created with; it never grows for a later user.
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
  // Handing back a node that is already free succeeds too, so an image listed twice among a
  // layer's inputs causes no error.
  for (McnnImgNode* n = head; n; n = n->pstNext)
    if (n->iNodeID == nodeIndex) {
      n->iUsed = 0;
      return MCNN_OK;
    }
  MCNN_LOG("Throw Img To Pond Err: %d \n", nodeIndex);
  return MCNN_ERR_THROW_IMAGE;
}

u32 mcSetLayerOutFeatureMapInfo(McnnNet* net, i32 layer, i32* counter, i32* count, McnnImgNode** head) {
  McnnPlanList l{counter, count, head};
  const char* step = nullptr;
  const u32 st = OutInfo(net, &net->pstLayerUnitHead[layer], &l, &step);
  // The step text is itself the format string and takes the status as its one argument.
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
        // Both the image and the shape must agree; an input that names the image with another
        // shape keeps its old id word and pitch.
        if (McnnSameImage(r.iImgID, o.iImgID) && EqualShape(r, o)) {
          r.iImgDim = o.iImgDim;
          // The copied word carries the node index. This is how a later layer's input learns its
          // buffer, and how mcCreateFeaturMapPond knows which node to hand back after that layer.
          r.iImgID = o.iImgID;
          r.iImgPitch = o.iImgPitch;
        }
      }
    }
  }
}

u32 mcCreateFeaturMapPond(McnnNet* net) {
  NodeOwner owner;
  McnnPlanList l{&owner.counter, &owner.count, &owner.head};
  const i32 L = net->iLayerNum;
  for (i32 i = 0; i < L; ++i) {
    McnnLayerUnit* u = &net->pstLayerUnitHead[i];
    // Tested before each layer, not before each node, so one layer with several outputs can take
    // the count past this limit.
    if (owner.count >= MCNN_MAX_NODE_LIST) {
      MCNN_LOG("Too Many Image In Pond , Pond Is Out!!!!\n");
      return MCNN_ERR_MODEL;
    }
    // Outputs get their nodes before this layer's inputs are handed back below. Reversing the two
    // would let an out-of-place layer write over the input it is still reading.
    const u32 st = mcSetLayerOutFeatureMapInfo(net, i, l.counter, l.count, l.head);
    if (st != MCNN_OK) {
      MCNN_LOG("mcSetLayerOutFeatureMapInfo Err: %x \n", st);
      return st;
    }
    // The first layer's inputs are never handed back here, and an in-place layer keeps its input
    // node because its output now lives there.
    if (i >= 1 && u->iOutPlace != 0 && owner.head) {
      const McnnTensor& t = u->stInpTensor;
      for (i32 k = 0; k < t.iTensLen; ++k) {
        const McnnImage& r = t.pstTensData[k];
        // An input that a later layer still reads must stay reserved; the last reader releases it.
        if (i < L - 1 && ReadLater(net, i, r.iImgID)) continue;
        // Net outputs keep their nodes for good, so no later layer can overwrite a result that is
        // read after the run.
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
    // Must happen before the next layer is planned, since that layer's inputs need the node bits
    // just assigned.
    if (i < L - 1) mcUpdateLatterLayeInpImgDim(net, i);
    for (i32 k = 0; k < u->stOutTensor.iTensLen; ++k) {
      const McnnImage& o = u->stOutTensor.pstTensData[k];
      if (McnnImgRole(o.iImgID) == MCNN_ROLE_NET_OUTPUT) {
        bool named = false;
        for (i32 q = 0; q < net->iNetOutImgNum; ++q)
          named |= McnnSameImage(net->pstNetOutputImgIDMapTable[q].iImgID, o.iImgID);
        if (named) {
          // iInnerNetOutImgNum is also the next free slot, so the test has to come before the
          // write.
          if (net->iInnerNetOutImgNum == net->iNetOutImgNum) {
            MCNN_LOG("Too Many Net Output Image! \n");
            MCNN_LOG("mcUpdateLatterLayeInpImgDim Err: %x \n", MCNN_ERR_MODEL);
            return MCNN_ERR_MODEL;
          }
          McnnImage& slot = net->pstNetOutImgArray[net->iInnerNetOutImgNum++];
          slot = o;
          // No buffer exists yet; the pond is allocated only after all layers are planned.
          slot.pfImgData = nullptr;
        }
      }
    }
  }
  const i32 n = owner.count;
  // At least one entry is requested, so an empty plan never asks for zero bytes.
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
    // Rounding each row up to 4 floats gives at least the pitch used in planning: 5 x 7 x 2 takes
    // 5 x 8 x 2 x 4 = 320 bytes, against 36 x 2 x 4 = 288.
    const u64 bytes = static_cast<u64>(node->iImgHgt) * static_cast<u64>((node->iImgWth + 3) & ~3) *
                      static_cast<u64>(node->iImgChnl) * 4u;
    // The size is stored as an i32, so anything above 0x7FFFFFFF is handled like a failed
    // allocation. Buffers obtained before the failure stay recorded in pstImgPond and counted in
    // iImgPondNum.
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
