// Feature-map planning onto a pond of reused device images, binding of
// feature maps to pond images, and the net input / output transfers.
#include <cmath>
#include <cstring>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

// Plans which feature maps can share a device image, creates those images, binds records to them
// and copies the net's input and output across. During planning an image is only one of these
// nodes: mcCreateFeaturMapPond_cl walks the layers in order, PlanLayer takes nodes for outputs and
// scratch, and a node goes back once no later layer reads its map. Device images are created after
// the last layer, so a free node may still grow during the walk. The node number written into a
// record's id is what mcPickCLImgFromPond later uses to find the image.
struct Node {
  i32 inUse, kind, num, h, w, c;
  Node* next;
};

// Owns its nodes: the destructor frees them on every return path of the planning, errors included.
// A node given back stays in the list with its size, so count is also the highest node number and
// list order is number order. Copying a list would free the same nodes twice.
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

// Rounds up to a multiple of 4, the values one RGBA texel holds: 10 becomes 12, 12 stays 12.
i32 Round4(i32 v) { return (v + 3) & ~3; }
// Four bytes per value in 64-bit arithmetic, without the padding that CreateImage adds; it serves
// only to compare candidate nodes.
i64 Bytes(i64 h, i64 w, i64 c) { return 4 * h * w * c; }

// Adds a node already marked as taken, with exactly the record's shape, and writes its number into
// the record's id.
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
  // The node number replaces bits 12 to 19 and leaves the other bits alone: id 0x00003 with node 5
  // becomes 0x05003.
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
  // Pitch and plane size count values, not bytes, and follow the record's own shape even when the
  // node it gets is larger.
  img->iImgPitch = Round4(img->iImgWth);
  img->iPlaneSize = img->iImgPitch * img->iImgHgt;
  const i32 kind = img->iKind == 1 ? 1 : 3;
  if (l->count > MCNN_CL_MAX_POND) {
    MCNN_CL_LOG("Too Many Image In Pond, Pond is Out\n");
    return MCNN_CL_ERR_MODEL;
  }
  // With an empty list, or one node that is taken or too small, a new node is opened at once; a
  // lone small node is therefore not grown.
  if (l->count <= 1 && !(l->head && !l->head->inUse && l->head->kind == kind && l->head->h >= img->iImgHgt &&
                         l->head->w >= img->iImgWth && l->head->c >= img->iImgChnl))
    return Append(l, img);
  // The first free node of the same kind that is large enough in all three dimensions wins, not
  // the tightest one.
  for (Node* n = l->head; n; n = n->next)
    if (!n->inUse && n->kind == kind && n->h >= img->iImgHgt && n->w >= img->iImgWth && n->c >= img->iImgChnl) {
      Take(n, img);
      return 0;
    }
  // One-dimensional nodes are never grown, and the search below skips them for the other kind too.
  if (kind == 1) return Append(l, img);
  const i64 want = Bytes(img->iImgHgt, img->iImgWth, img->iImgChnl);
  i64 bestGrow = i64{1} << 62, bestWaste = i64{1} << 62;
  Node* best = nullptr;
  for (Node* n = l->head; n; n = n->next) {
    if (n->inUse || n->kind == 1) continue;
    // The grown size is the larger value in each dimension, so the node still holds the maps that
    // were planned on it earlier.
    const i64 gh = n->h > img->iImgHgt ? n->h : img->iImgHgt, gw = n->w > img->iImgWth ? n->w : img->iImgWth,
              gc = n->c > img->iImgChnl ? n->c : img->iImgChnl;
    const i64 grow = Bytes(gh, gw, gc) - Bytes(n->h, n->w, n->c), waste = Bytes(gh, gw, gc) - want;
    // The least growth wins and a tie keeps the earlier node; waste is compared only once a best
    // node with zero growth is held.
    if ((bestGrow >= 1 && grow < bestGrow) || (bestGrow == 0 && waste < bestWaste)) {
      bestGrow = grow;
      bestWaste = waste;
      best = n;
    }
  }
  // For a request of 16x16x8 (8192 bytes), a free 8x16x8 node grows by 4096 bytes and is taken. A
  // 4x4x64 node would become 16x16x64 and grow by 61440 bytes, more than the request, so a new
  // node is cheaper.
  if (best && bestGrow <= want) {
    if (best->h < img->iImgHgt) best->h = img->iImgHgt;
    if (best->w < img->iImgWth) best->w = img->iImgWth;
    if (best->c < img->iImgChnl) best->c = img->iImgChnl;
    Take(best, img);
    return 0;
  }
  return Append(l, img);
}

// Marks the node named in the id as free but keeps its size for the next request. An id whose node
// number is not in the list is an error.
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

// Plans one layer: shape checks, output nodes, scratch images, op count.
u32 PlanLayer(ST_MCNNNETCL* net, i32 i, NodeList* l) {
  McnnClNetInfo* ni = net->pstNetInfo;
  McnnClLayer* L = &net->pstLayers[i];
  McnnClImg& out = L->pstOut[0];
  // A layer without inputs hands a null input record to its plan function.
  const McnnClImg* in = L->iInpNum > 0 ? &L->pstInp[0] : nullptr;
  if (mcClFusedWithRelu(net, i)) {
    const u32 rid = net->pstLayers[i + 1].pstOut[0].iImgID;
    out.iImgID = rid;
  }
  const McnnClLayerOps* row = mcClLayerOps(static_cast<i32>(L->iType));
  if (!row) {
    MCNN_CL_LOG("Error, Unknow type %x  \n", L->iType);
    return MCNN_CL_ERR_LAYER_TYPE;
  }
  McnnClPlanCtx c{ni, L, L->pvdParam, &out, in, l};
  // The plan function checks shapes and counts operations. It answers that it is done, that its
  // outputs need nodes from the loop below, or with an error code that is passed on.
  const u32 planned = row->plan(&c);
  if (planned == kMcnnClPlanDone) return 0;
  if (planned != kMcnnClPlanNodes) return planned;
  for (i32 k = 0; k < L->iOutNum; ++k) {
    u32 st = GetNode(l, &L->pstOut[k]);
    if (st != 0) {
      MCNN_CL_LOG("mcGetImgFromImgNodeList_cl Err: %x \n", st);
      return st;
    }
  }
  // Scratch is planned after the outputs hold their nodes and while the inputs still hold theirs,
  // so a scratch image shares storage with neither.
  return row->scratch ? row->scratch(&c) : 0u;
}

// Reads image `num` in some input of layers from `from` on.
bool ReadLater(const ST_MCNNNETCL* net, i32 from, u32 id, bool withNode) {
  for (i32 j = from; j < net->iLayerNum; ++j) {
    const McnnClLayer& L = net->pstLayers[j];
    for (i32 k = 0; k < L.iInpNum; ++k) {
      const u32 x = L.pstInp[k].iImgID;
      // An in-place layer keeps the image number but may move to another node. Comparing the low
      // 20 bits tells the old storage from the new; comparing the number alone treats them as one
      // map.
      if (withNode ? (x & 0xFFFFFu) == (id & 0xFFFFFu) : McnnClImgNum(x) == McnnClImgNum(id)) return true;
    }
  }
  return false;
}

// Matches by image number only, so the node bits added during planning do not matter.
bool InOutputMap(const McnnClNetInfo* ni, u32 id) {
  for (i32 k = 0; k < ni->iNetOutImgNum; ++k)
    if (McnnClImgNum(ni->pstOutMap[k].iImgID) == McnnClImgNum(id)) return true;
  return false;
}

// Creates one device image and records its padded size and pitches in b. Half floats are used when
// the device setting asks for them, unless the caller forces full floats.
u32 CreateImage(McnnClNetInfo* ni, McnnClImgBuf* b, i32 kind, i32 h, i32 w, i32 c, bool forceFloat) {
  const ST_CLINFO& cl = ni->stCL;
  cl_image_format f{CL_RGBA, (cl.iUseHalf && !forceFloat) ? static_cast<cl_channel_type>(CL_HALF_FLOAT)
                                                           : static_cast<cl_channel_type>(CL_FLOAT)};
  cl_image_desc d{};
  // Four values share one RGBA texel along the width: 10 values need 3 texels, and the record's
  // width below becomes 12.
  const i32 tw = (w + 3) / 4;
  if (kind == 1) {
    d.image_type = CL_MEM_OBJECT_IMAGE1D;
    d.image_width = static_cast<size_t>(tw);
  } else {
    d.image_type = CL_MEM_OBJECT_IMAGE2D_ARRAY;
    d.image_width = static_cast<size_t>(tw);
    // Height and array size are rounded up to even numbers, so a 5-row, 3-channel map gets 6 rows
    // and 4 slices. The record stores these rounded values, and mcPickCLImgFromPond compares
    // against them.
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
  // Size in bytes as the device lays it out: the slice pitch times the rounded slice count, or one
  // row for a 1D image.
  b->iSize = kind == 1 ? rp : static_cast<u64>(sp) * b->iArraySize;
  return 0;
}

// The byte buffer of the output conversion (storage 3), when a layer
// planned one.
u32 DftBuffer(McnnClNetInfo* ni) {
  McnnClImg& d = ni->stDFTOutImg;
  // An unset shape means that no layer asked for the conversion, which is a success without a
  // buffer.
  if (d.iImgChnl < 1 || d.iImgHgt < 1 || d.iImgWth < 1) return 0;
  d.pmcImgBuf = static_cast<McnnClImgBuf*>(MMemAlloc(0, sizeof(McnnClImgBuf)));
  if (!d.pmcImgBuf) {
    MCNN_CL_LOG("pstDFTOutImg->pmcImgBuf malloc failed! \n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  std::memset(d.pmcImgBuf, 0, sizeof(McnnClImgBuf));
  const i64 bytes = static_cast<i64>(d.iImgChnl) * d.iImgHgt * d.iImgWth;
  // One byte per value. The product is formed in 64 bits and tested first because the create call
  // takes a 32-bit size.
  if (bytes > 0x7FFFFFFF || mcClCreateBuf(&ni->stCL, &d.pmcImgBuf->img, static_cast<i32>(bytes)) != 0) {
    d.pmcImgBuf->img = nullptr;
    MCNN_CL_LOG("mcClCreateBufFrmGpu Error");
    MCNN_CL_LOG("mcCreateUcharBuffer_cl Err: %x \n", MCNN_CL_ERR_DEVICE);
    return MCNN_CL_ERR_DEVICE;
  }
  // Storage 3 sends mcReadNetOutImgDataCL to its buffer read instead of an image map.
  d.pmcImgBuf->iStorage = 3;
  d.pmcImgBuf->iKind = 3;
  d.pmcImgBuf->iSize = static_cast<u64>(bytes);
  d.pmcImgBuf->iWidth = static_cast<u32>(d.iImgWth);
  d.pmcImgBuf->iHeight = static_cast<u32>(d.iImgHgt);
  d.pmcImgBuf->iArraySize = static_cast<u32>(d.iImgChnl);
  return 0;
}

}  // namespace

// Tells whether layer i can apply the following ReLU itself. The ReLU must directly follow, read
// the layer's single output and have no other input; the layer kind then decides through its own
// fusesRelu, and a kind without one never fuses.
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
  const McnnClLayerOps* row = mcClLayerOps(static_cast<i32>(L.iType));
  return row && row->fusesRelu && row->fusesRelu(L, R);
}

// Works in two phases: a walk over the layers that only deals in nodes, then the creation of one
// image per node and of the conversion images. Each step of the walk plans a layer, passes its
// node on to later readers and then frees inputs after their last use.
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
          // Every later reader of the number is updated, even those beyond another in-place
          // writer. That writer's own hand-over overwrites them again, so each reader ends with
          // the node of the last writer before it.
          if (McnnClImgNum(x.iImgID) == McnnClImgNum(o.iImgID) && mcnnclkit::SameShape(x, o)) {
            x.iKind = o.iKind;
            x.iImgID = o.iImgID;
            x.iImgPitch = o.iImgPitch;
            x.iPlaneSize = o.iPlaneSize;
            read = true;
          }
        }
      }
      // Only an output map that no later layer reads is recorded here. The copy is taken now
      // because its id and pitches are final at this point.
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
      // The first layer's inputs are skipped: only layer outputs and scratch images receive nodes,
      // so there is nothing to give back.
      if (i == 0 || ReadLater(net, next, x.iImgID, true)) continue;
      // An output map keeps its node to the end; a later layer reusing it would overwrite the
      // result before the caller reads it.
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
  // GetNode tests the count before it appends, so the list can end one node over the limit; this
  // test catches that case.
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
  // The list is walked in number order, so entry k of the pond holds node k + 1. No node can grow
  // any more from here on.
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
    // Counted only after the image exists, so after a failure iPondNum still covers just the
    // finished images.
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
    // A stage without a shape, of the 1D kind or with a buffer already attached is left alone.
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

// Takes width before height, unlike CreateImage, and always makes a full-float image array, even
// when the pond itself uses half floats.
u32 mcCreateFloatImg2dArray_cl(McnnClNetInfo* ni, i32 width, i32 height, i32 channels, McnnClImgBuf* buf) {
  if (!ni || !buf || width < 1 || height < 1 || channels < 1) {
    MCNN_CL_LOG("Cl Create Error");
    return MCNN_CL_ERR_DEVICE;
  }
  return CreateImage(ni, buf, 3, height, width, channels, true);
}

// Binds a record to a pond image. A record with an id gets exactly the node the plan gave it; a
// record with id 0 gets some free image that is large enough.
u32 mcPickCLImgFromPond(McnnClNetInfo* ni, McnnClImg* img) {
  img->pmcImgBuf = nullptr;
  const u32 kind = img->iKind == 1 ? 1u : 3u;
  McnnClImgBuf* choice = nullptr;
  const u32 w = static_cast<u32>(img->iImgWth), h = static_cast<u32>(kind == 1 ? 1 : img->iImgHgt),
            c = static_cast<u32>(kind == 1 ? 1 : img->iImgChnl);
  for (i32 k = 0; k < ni->iPondNum; ++k) {
    McnnClImgBuf* b = &ni->pstPond[k];
    // Too small an image is passed over even when its node number matches, so a record that
    // outgrew its plan ends in the error below.
    if (b->iKind != kind || b->iWidth < w || b->iHeight < h || b->iArraySize < c) continue;
    if (img->iImgID != 0) {
      // The in-use flag is not consulted here, because the plan has already decided which maps
      // share the node.
      if (b->iNode == McnnClImgNode(img->iImgID)) {
        choice = b;
        break;
      }
    } else if (!b->iInUse) {
      // A later free image replaces the choice as soon as it is smaller in any one dimension.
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

// Makes the image available again and drops its event. The flag is not a count: one release frees
// the image for every record bound to it. A null or unbound record is ignored.
void mcReleasePondImg_cl(McnnClImg* img) {
  if (!img || !img->pmcImgBuf) return;
  img->pmcImgBuf->iInUse = 0;
  mcClReleaseEvent(img->pmcImgBuf->event);
  img->pmcImgBuf->event = nullptr;
}

// Copies the caller's float samples into the input image. Both pitches count values, not bytes.
// For kind 1 the height and channel arguments are ignored, and a half-precision device is refused.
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
        // Staged rows are packed without gaps. For width 10 each row takes 12 values, the last two
        // set to zero, and the pitches below are changed to match.
        float* d = staged + (static_cast<size_t>(c) * H + y) * W4;
        std::memcpy(d, values + static_cast<size_t>(c) * planePitch + static_cast<size_t>(y) * rowPitch,
                    static_cast<size_t>(width) * sizeof(float));
        for (i32 x = width; x < W4; ++x) d[x] = 0.0f;
      }
    values = staged;
    rowPitch = W4;
    planePitch = W4 * H;
  }
  // Pitches go to OpenCL in bytes, hence the factor 4; a 1D image requires a slice pitch of 0.
  // Because the call blocks, the staging buffer can be freed right after it.
  const cl_int e = clEnqueueWriteImage(ni->stCL.queue, target->pmcImgBuf->img, CL_TRUE, origin,
                                       region, static_cast<size_t>(rowPitch) * 4,
                                       kind == 1 ? 0 : static_cast<size_t>(planePitch) * 4, values, 0, nullptr, nullptr);
  if (staged) MMemFree(0, staged);
  if (e != CL_SUCCESS) MCNN_CL_LOG("input clEnqueueWriteImage error %d\n", e);
  // The OpenCL status is returned as it is, so a failure shows up as a large unsigned number and
  // success as 0.
  return static_cast<u32>(e);
}

// Copies one net output to the caller, by the kind of storage behind it: host memory, a byte
// buffer, or a device image that is mapped and copied row by row. The caller's pitches count
// values.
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
    // One byte per value, packed tightly; the caller's pitches are not applied in this case.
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
  // Only the total capacity and the consistency of the caller's pitches are tested here; whether
  // the layouts match is decided after the map.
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
  // The copy uses the pitches this map returns, not those stored when the image was created.
  void* m = clEnqueueMapImage(ni->stCL.queue, b->img, CL_TRUE, CL_MAP_READ, origin, region, &rp, &sp, 0, nullptr,
                              nullptr, &e);
  if (e != CL_SUCCESS || !m) {
    MCNN_CL_LOG("ReadImg1: %d \n", e);
    return MCNN_CL_ERR_DEVICE;
  }
  b->pvdHost = m;
  b->iRowPitch = static_cast<u32>(rp);
  // OpenCL reports a slice pitch of 0 for a 1D image; the stored value is then kept.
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
    // A 1x1 map with C channels becomes one row of C values. Ten channels lie in ten slices, so
    // each value is fetched one slice pitch apart.
    for (i32 c = 0; c < C; ++c)
      std::memcpy(dst + c, static_cast<const u8*>(m) + static_cast<size_t>(c) * sp, 4);
  } else if (O->iKind == 1 && W == U->iImgChnl && U->iImgWth == 1 && U->iImgHgt == 1) {
    // The reverse case: a 1D row of W values is spread over W channels of size 1x1, one plane
    // pitch apart.
    for (i32 k = 0; k < W; ++k)
      std::memcpy(dst + static_cast<size_t>(k) * U->iPlanePitch, static_cast<const float*>(m) + k, 4);
  } else {
    MCNN_CL_LOG("Net Output Size Maybe Wrong:USER OUT: W:%d H:%d C:%d WP:%d MP:%d;NET OUT: W:%d H:%d C:%d WP:%d MP:%d\n",
                U->iImgWth, U->iImgHgt, U->iImgChnl, U->iRowPitch, U->iPlanePitch, W, H, C, O->iImgPitch,
                O->iPlaneSize);
    st = MCNN_CL_ERR_SIZE;
  }
  // The unmap also runs after a shape mismatch, and the host pointer is cleared because it is no
  // longer valid afterwards.
  clEnqueueUnmapMemObject(ni->stCL.queue, b->img, m, 0, nullptr, nullptr);
  b->pvdHost = nullptr;
  return st;
}

namespace mcnnclkit {

// Logs both shapes as channels, height, width and returns the model error, so that a plan function
// can return the call directly.
u32 ShapeErr(const char* msg, const McnnClImg& in, const McnnClImg& out) {
  MCNN_CL_LOG("%s Feature-Map Size Err: Inp: %d %d %d Out: %d %d %d\n", msg, in.iImgChnl, in.iImgHgt, in.iImgWth,
              out.iImgChnl, out.iImgHgt, out.iImgWth);
  return MCNN_CL_ERR_MODEL;
}

// Plan for layers whose output has the input's shape: counts one operation and leaves the output
// nodes to PlanLayer.
u32 PlanSame(McnnClPlanCtx* c) {
  if (!SameShape(*c->in, *c->out)) return ShapeErr("Equal", *c->in, *c->out);
  c->ni->iOpNum += 1;
  return kMcnnClPlanNodes;
}

}  // namespace mcnnclkit

// Finds a node for an image needed only while this layer runs. It is given back at once, so the
// next layer may use it; a second call for the same layer may therefore return the same node.
u32 mcClPlanScratch(McnnClPlanCtx* c, const McnnClImg& shape, u32* id) {
  // The list lives on the stack of mcCreateFeaturMapPond_cl, so this pointer is valid only during
  // planning.
  NodeList* l = static_cast<NodeList*>(c->nodes);
  McnnClImg s = shape;
  // Keeps the low 12 bits and clears everything above, so nothing carries over from the record
  // whose shape is borrowed.
  s.iImgID &= 0xFFFu;
  u32 st = GetNode(l, &s);
  if (st != 0) return st;
  *id = s.iImgID;
  return FreeNode(l, s.iImgID);
}

// For two scratch images that are in use together: both nodes are held before either is given
// back, so they always differ. Two calls of mcClPlanScratch would not ensure that.
u32 mcClPlanTwoScratch(McnnClPlanCtx* c, const McnnClImg& shape, u32 ids[2]) {
  NodeList* l = static_cast<NodeList*>(c->nodes);
  McnnClImg a = shape, b = shape;
  a.iImgID &= 0xFFFu;
  b.iImgID &= 0xFFFu;
  u32 st = GetNode(l, &a);
  if (st == 0) st = GetNode(l, &b);
  if (st != 0) return st;
  ids[0] = a.iImgID;
  ids[1] = b.iImgID;
  FreeNode(l, a.iImgID);
  FreeNode(l, b.iImgID);
  return 0;
}
