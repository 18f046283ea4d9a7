// Net builder: pre-scan, name maps, layer records, parameter block, image
// pond.
#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_conv_packs.h"
#include "cnn/cpu/mcnn_layer_params.h"
#include "cnn/cpu/mcnn_loaders.h"
#include "cnn/cpu/mcnn_net.h"
#include "platform/mmem.h"

namespace {

void* Zalloc(u64 bytes) {
  if (bytes > (u64{1} << 34)) return nullptr;
  void* p = MMemAlloc(0, static_cast<size_t>(bytes));
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

// Largest parameter block a net may ask for: 1 GiB, about a hundred times
// the largest built-in net's.
constexpr u64 kMaxParamBytes = u64{1} << 30;

}  // namespace

u32 mcGetImgIDByName(const char* name, i32 count, const McnnImgIDMap* map) {
  if (!name || !map || count < 1) return 0xFFFFFFFFu;
  for (i32 k = 0; k < count; ++k)
    if (McnnNameEqual(map[k].acImgName, name)) return McnnImgId(map[k].iImgID);
  return 0xFFFFFFFFu;
}

u32 mcCreateNetInOutImgNameIDMapTabel(McnnNet* net, McnnProtoReader* r) {
  const i32 ni = r->Int();
  if (r->overrun || ni < 0 || !r->Left(static_cast<u32>(ni) * MCNN_NAME_ENTRY_WORDS)) return MCNN_ERR_MODEL;
  net->pstNetInputImgIDMapTable = static_cast<McnnImgIDMap*>(Zalloc(sizeof(McnnImgIDMap) * (ni > 0 ? ni : 1)));
  if (!net->pstNetInputImgIDMapTable) {
    MCNN_LOG("Err: Malloc NetInputImgIDMapTable is Err.\n");
    return MCNN_ERR_NO_MEMORY;
  }
  net->iNetInpImgNum = ni;
  for (i32 k = 0; k < ni; ++k)
    McnnReadNameEntry(r, &net->pstNetInputImgIDMapTable[k].iImgID, net->pstNetInputImgIDMapTable[k].acImgName);
  const i32 no = r->Int();
  if (r->overrun || no < 0 || !r->Left(static_cast<u32>(no) * MCNN_NAME_ENTRY_WORDS)) return MCNN_ERR_MODEL;
  net->pstNetOutputImgIDMapTable = static_cast<McnnImgIDMap*>(Zalloc(sizeof(McnnImgIDMap) * (no > 0 ? no : 1)));
  if (!net->pstNetOutputImgIDMapTable) {
    MCNN_LOG("Err: Malloc NetOutputImgIDMapTable is Err.\n");
    return MCNN_ERR_NO_MEMORY;
  }
  net->pstNetOutImgArray = static_cast<McnnImage*>(Zalloc(sizeof(McnnImage) * (no > 0 ? no : 1)));
  if (!net->pstNetOutImgArray) {
    MCNN_LOG("Err: Malloc NetOutImgArray is Err.\n");
    return MCNN_ERR_NO_MEMORY;
  }
  net->iNetOutImgNum = no;
  net->iInnerNetOutImgNum = 0;
  for (i32 k = 0; k < no; ++k)
    McnnReadNameEntry(r, &net->pstNetOutputImgIDMapTable[k].iImgID, net->pstNetOutputImgIDMapTable[k].acImgName);
  return r->overrun ? MCNN_ERR_MODEL : MCNN_OK;
}

u32 mcNetPreCalc(McnnNet* net, McnnProtoReader* r, McnnBuildCounts* counts) {
  if (!r->Left(MCNN_PROTO_HEADER_WORDS)) return MCNN_ERR_MODEL;
  r->pos = 0;
  const i32 fw = r->Int();
  net->iFramework = fw == 1 ? MCNN_FRAMEWORK_170 : fw;
  for (int k = 0; k < 4; ++k) net->aiProtoHead[k] = r->Int();
  net->iPlatform = r->Int();
  if (net->iPlatform != MCNN_PLATFORM_CPU) {
    MCNN_LOG("Platform is error: %d \n", net->iPlatform);
    return MCNN_ERR_PLATFORM;
  }
  net->iLayerNum = r->Int();
  u64 unitBytes = 32, structBytes = 32, codeBytes = 32, inBytes = 32, outBytes = 32;
  u32 nameStart = 0;
  for (u32 k = MCNN_PROTO_HEADER_WORDS; k < r->len; ++k) {
    const i32 v = McnnWordToInt(r->words[k]);
    if (McnnIsCpuLayer(v)) {
      unitBytes += sizeof(McnnLayerUnit);
      structBytes += mcLayerRecordSize(v);
    }
    if ((v & 0xFF00) == 0x5500) codeBytes += sizeof(McnnLayerUnit);
    if ((v & 0xFF000) == 0x88000) inBytes += sizeof(McnnImage);
    if ((v & 0xFF000) == 0x77000) outBytes += sizeof(McnnImage);
    if (v == MCNN_PROTO_MARKER) nameStart = k + 1;
  }
  if (unitBytes != codeBytes) {
    MCNN_LOG("ERR: Lost Some Layer!\n");
    return MCNN_ERR_MODEL;
  }
  net->pstLayerUnitHead = static_cast<McnnLayerUnit*>(Zalloc(unitBytes));
  if (!net->pstLayerUnitHead) {
    MCNN_LOG("ERR: NULL == pstNet->pstLayerUnitHead!\n");
    return MCNN_ERR_NO_MEMORY;
  }
  net->pvdLayerInpTensorBuffer = Zalloc(inBytes);
  if (!net->pvdLayerInpTensorBuffer) {
    MCNN_LOG("ERR: NULL == pstNet->pvdLayerInpTensorBuffer!\n");
    return MCNN_ERR_NO_MEMORY;
  }
  net->pvdLayerOutTensorBuffer = Zalloc(outBytes);
  if (!net->pvdLayerOutTensorBuffer) {
    MCNN_LOG("ERR: NULL == pstNet->pvdLayerOutTensorBuffer!\n");
    return MCNN_ERR_NO_MEMORY;
  }
  net->pvdLayerStructBuffer = Zalloc(structBytes);
  if (!net->pvdLayerStructBuffer) {
    MCNN_LOG("ERR: NULL == pstNet->pvdLayerStructBuffer!\n");
    return MCNN_ERR_NO_MEMORY;
  }
  counts->iNameSection = nameStart;
  counts->iUnits = static_cast<i32>((unitBytes - 32) / sizeof(McnnLayerUnit));
  counts->iInpRecords = static_cast<i32>((inBytes - 32) / sizeof(McnnImage));
  counts->iOutRecords = static_cast<i32>((outBytes - 32) / sizeof(McnnImage));
  counts->iStructBytes = structBytes;
  McnnProtoReader names = *r;
  names.pos = nameStart;
  names.overrun = false;
  const u32 st = mcCreateNetInOutImgNameIDMapTabel(net, &names);
  if (st != MCNN_OK) {
    MCNN_LOG("mcCreateNetInOutImgNameIDMapTabel Err: %x \n", st);
    return st;
  }
  return MCNN_OK;
}

u32 mcCreateModelProto(McnnNet* net, McnnProtoReader* r, u32 inputCount, const SuperNetInpInf* inputs,
                       u64* paramBytes) {
  McnnBuildCounts counts{};
  u32 st = mcNetPreCalc(net, r, &counts);
  if (st != MCNN_OK) {
    MCNN_LOG("mcNetPreCalc Err: %x \n", st);
    return st;
  }
  const i32 L = net->iLayerNum;
  if (L < 0 || L > counts.iUnits) return MCNN_ERR_MODEL;
  net->iInitLayerNum = 0;
  u64 bytes = 32;
  r->pos = MCNN_PROTO_HEADER_WORDS;
  r->overrun = false;
  McnnImage* nextIn = static_cast<McnnImage*>(net->pvdLayerInpTensorBuffer);
  McnnImage* nextOut = static_cast<McnnImage*>(net->pvdLayerOutTensorBuffer);
  u8* nextRec = static_cast<u8*>(net->pvdLayerStructBuffer);
  u64 recLeft = counts.iStructBytes - 32;
  i32 inLeft = counts.iInpRecords, outLeft = counts.iOutRecords;
  for (i32 i = 0; i < L; ++i) {
    const i32 code = r->Int();
    if (r->overrun) return MCNN_ERR_MODEL;
    McnnLayerUnit* u = &net->pstLayerUnitHead[i];
    u->iLayerIdx = static_cast<u32>(i);
    if (!McnnIsCpuLayer(code)) continue;
    const u32 size = mcLayerRecordSize(code);
    if (size > recLeft) return MCNN_ERR_MODEL;
    McnnProtoCtx ctx{net, r, u, nextIn, inLeft, nextOut, outLeft, nextRec, inputCount, inputs};
    u64 layerBytes = 0;
    st = mcLoadLayerProto(code, &ctx, &layerBytes);
    if (st == MCNN_OK && (layerBytes > kMaxParamBytes || bytes + layerBytes > kMaxParamBytes)) st = MCNN_ERR_MODEL;
    if (st != MCNN_OK) {
      MCNN_LOG(mcLayerInitErrText(code), McnnLayerPos(static_cast<u32>(i)));
      return st;
    }
    bytes += layerBytes;
    ++net->iInitLayerNum;
    nextIn = ctx.nextIn;
    inLeft = ctx.inLeft;
    nextOut = ctx.nextOut;
    outLeft = ctx.outLeft;
    nextRec += size;
    recLeft -= size;
  }
  *paramBytes = bytes;
  return MCNN_OK;
}

namespace {

// One walk of the weight loaders over the units, in layer order, each in its
// room of the block at `block` (null: measuring writers, see
// McnnParamWriter). 0 or the first loader's code, logged as the builder
// reports it.
u32 LoadWeights(McnnNet* net, McnnWeightReader* w, u8* block, u64 paramBytes, u32 inputCount,
                const SuperNetInpInf* inputs) {
  u8* at = block;
  u64 left = paramBytes;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    McnnLayerUnit* u = &net->pstLayerUnitHead[i];
    const i32 code = static_cast<i32>(u->iLayerType);
    if (code < MCNN_LAYER_FIRST || code > MCNN_LAYER_PROPOSAL) continue;
    const u64 room = mcLayerParamBytes(net, u, inputCount, inputs);
    if (room > left) return MCNN_ERR_MODEL;
    McnnParamWriter pw{at ? reinterpret_cast<float*>(at) : nullptr, room / 4};
    const u32 st = mcLoadLayerWeights(net, u, w, &pw, inputCount, inputs);
    if (st != MCNN_OK) {
      MCNN_LOG(mcLayerParamErrText(code), McnnLayerPos(u->iLayerIdx));
      return st;
    }
    if (at) at += room;
    left -= room;
  }
  return MCNN_OK;
}

}  // namespace

u32 mcCreateModelParam(McnnNet* net, McnnWeightReader* w, u64 paramBytes, u32 inputCount,
                       const SuperNetInpInf* inputs) {
  // The proto alone sizes the block, and a count word of the proto (a slope
  // count, a prior-box size count) may claim far more than the blob holds.
  // So every count is first checked against its layer and against the bytes
  // the blob has left, with nothing written; only a blob that backs every
  // array gets its block.
  const u64 start = w->pos;
  const u32 st = LoadWeights(net, w, nullptr, paramBytes, inputCount, inputs);
  if (st != MCNN_OK) return st;
  w->pos = start;
  net->pvdLayerParamBuffer = Zalloc(paramBytes);
  if (!net->pvdLayerParamBuffer) {
    MCNN_LOG("%x \n", 0);
    return MCNN_ERR_NO_MEMORY;
  }
  return LoadWeights(net, w, static_cast<u8*>(net->pvdLayerParamBuffer), paramBytes, inputCount, inputs);
}

void mcReleaseNet(PST_MCNNNET* pnet) {
  if (!pnet || !*pnet) return;
  McnnNet* net = *pnet;
  if (net->pstImgPond) {
    for (i32 k = 0; k < net->iImgPondNum; ++k) mcFastFree_Align16Byte(net->pstImgPond[k].pvdBuf);
    MMemFree(0, net->pstImgPond);
  }
  MMemFree(0, net->pstNetInputImgIDMapTable);
  MMemFree(0, net->pstNetOutputImgIDMapTable);
  MMemFree(0, net->pstNetOutImgArray);
  MMemFree(0, net->pstLayerUnitHead);
  MMemFree(0, net->pvdLayerInpTensorBuffer);
  MMemFree(0, net->pvdLayerOutTensorBuffer);
  MMemFree(0, net->pvdLayerStructBuffer);
  MMemFree(0, net->pvdLayerParamBuffer);
  mcReleaseLanePacks(net);
  // Last: every block a forward took is back in the keeper by now.
  if (net->hKeepMem) MMemMgrDestroy(net->hKeepMem);
  MMemFree(0, net);
  *pnet = nullptr;
}

u32 mcCreateNet(const float* proto, const u8* weights, u32 protoLen, u64 weightsLen, u32 inputCount,
                const SuperNetInpInf* inputs, PST_MCNNNET* out) {
  if (!out) return MCNN_ERR_PLATFORM;
  *out = nullptr;
  if (!proto) return MCNN_ERR_PLATFORM;
  McnnNet* net = static_cast<McnnNet*>(Zalloc(sizeof(McnnNet)));
  if (!net) {
    MCNN_LOG("Malloc PST_MCNNNET ERR \n");
    return MCNN_ERR_NO_MEMORY;
  }
  McnnProtoReader r;
  r.words = proto;
  r.len = protoLen;
  if (inputCount > MCNN_MAX_NET_IMAGES || (inputCount > 0 && !inputs)) inputCount = 0;
  u64 paramBytes = 0;
  u32 st = mcCreateModelProto(net, &r, inputCount, inputs, &paramBytes);
  if (st != MCNN_OK) {
    MCNN_LOG("mcCreateModelProto ERR %x \n", st);
  } else {
    McnnWeightReader w;
    w.data = weights;
    w.len = weights ? weightsLen : 0;
    st = mcCreateModelParam(net, &w, paramBytes, inputCount, inputs);
    if (st != MCNN_OK) {
      MCNN_LOG("mcCreateModelParam ERR %x \n", st);
    } else {
      st = mcCreateFeaturMapPond(net);
      if (st != MCNN_OK) {
        MCNN_LOG("mcCreateFeaturMapPond Err: %x \n", st);
      } else {
        st = mcCreateLanePacks(net);
      }
    }
  }
  if (st != MCNN_OK) {
    mcReleaseNet(&net);
    return st;
  }
  // Without its bookkeeping the forwards take their blocks from the heap.
  net->hKeepMem = MMemKeepCreate();
  MCNN_LOG("\n\n-------------------------------Create Net OK!------------------------------\n\n");
  *out = net;
  return MCNN_OK;
}
