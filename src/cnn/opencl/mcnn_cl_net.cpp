// Device nets: the shared state's use count, net creation from a model
// descriptor (header, name maps, layer walk, weights, pond) and release.
#include <cstring>
#include <mutex>

#include "cnn/opencl/mcnn_cl_layer_ops.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

namespace {

// Builds device nets from their descriptors and takes them apart again, with one counted OpenCL
// state shared by the nets. Creation takes a use of that state, scans the word list to size the
// layer, image and record areas, walks it again to set the layers up, loads weights, then plans
// the images and makes the kernel table. The scan must come first, since the walk writes into the
// areas it sized. Memory arrives zero-filled, so a net abandoned halfway has null pointers and
// zero counts where nothing was built, and mcNetRelease_cl serves both failure and normal release.
std::mutex gStateMutex;
// Read and written under gStateMutex; a net holds one use from TakeState until its release.
i32 gUseCount = 0;

// Zero-filled memory, or null on failure. An empty request becomes 16 bytes so that null keeps
// meaning failure, and a request above 4 GiB is refused before the size is narrowed to size_t.
void* Zalloc(u64 bytes) {
  if (bytes == 0) bytes = 16;
  if (bytes > (u64{1} << 32)) return nullptr;
  void* p = MMemAlloc(0, static_cast<size_t>(bytes));
  if (p) std::memset(p, 0, static_cast<size_t>(bytes));
  return p;
}

void Free(void* p) {
  if (p) MMemFree(0, p);
}

// Gives back one use of the shared state, tearing it down with the last.
void PutState() {
  std::lock_guard<std::mutex> lock(gStateMutex);
  // The count stops at 0, so a surplus call cannot drive it negative and spoil the first-use test
  // in TakeState.
  if (gUseCount > 0) --gUseCount;
  if (gUseCount == 0) {
    if (gpstCLInfo) {
      mcOpenCLRelease(gpstCLInfo);
      Free(gpstCLInfo);
      gpstCLInfo = nullptr;
    } else {
      MCNN_CL_LOG("gpstCLInfo has been free!\n");
    }
  }
}

// Takes one use, creating the shared state on the first.
u32 TakeState() {
  std::lock_guard<std::mutex> lock(gStateMutex);
  // The count goes up before the state exists, so both failure paths below set it back to 0. A
  // caller that gets a nonzero code therefore holds no use and must not call PutState.
  if (gUseCount++ == 0 && !gpstCLInfo) {
    gpstCLInfo = static_cast<ST_CLINFO*>(Zalloc(sizeof(ST_CLINFO)));
    if (!gpstCLInfo) {
      MCNN_CL_LOG("malloc gpstCLInfo err!\n");
      gUseCount = 0;
      return MCNN_CL_ERR_DEVICE;
    }
    const u32 st = mcOpenCLInit(gpstCLInfo);
    if (st != 0) {
      MCNN_CL_LOG("mcOpenCLInit Err: %x \n", st);
      mcOpenCLRelease(gpstCLInfo);
      Free(gpstCLInfo);
      gpstCLInfo = nullptr;
      gUseCount = 0;
      return st;
    }
  }
  return 0;
}

// Decodes one name entry: image id and up to 10 words of two characters
// (first in the low byte); zero words and blanks add nothing.
void ReadName(McnnProtoReader* r, McnnClNameMap* e) {
  // An entry takes 11 words, the id and ten character words, which is the figure NameMaps
  // multiplies by when it checks the remaining length.
  e->iImgID = static_cast<u32>(r->Int());
  i32 n = 0;
  for (int k = 0; k < 10; ++k) {
    const i32 v = r->Int();
    // The low byte comes first: 0x6261 gives 'a' and then 'b'.
    const char c[2] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
    for (char ch : c)
      if (ch != 0 && ch != ' ' && n < MCNN_NAME_LEN) e->acImgName[n++] = ch;
  }
  // n can reach MCNN_NAME_LEN here, so the terminator may land at that index, one past the last
  // character kept.
  e->acImgName[n] = 0;
}

u32 NameMaps(McnnClNetInfo* ni, McnnProtoReader* r) {
  const i32 ni_ = r->Int();
  // The count is bounded before it is cast and multiplied, so a negative or huge value cannot
  // wrap. Three names, for instance, need 33 words left.
  if (r->overrun || ni_ < 0 || ni_ > MCNN_MAX_NET_IMAGES * 16 || !r->Left(static_cast<u32>(ni_) * 11))
    return MCNN_CL_ERR_MODEL;
  ni->pstInpMap = static_cast<McnnClNameMap*>(Zalloc(sizeof(McnnClNameMap) * static_cast<u64>(ni_ + 1)));
  if (!ni->pstInpMap) {
    MCNN_CL_LOG("Err: Malloc NetInputImgIDMapTable is Err.\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  ni->pstInpStage = static_cast<McnnClInpStage*>(Zalloc(sizeof(McnnClInpStage) * static_cast<u64>(ni_ + 1)));
  ni->ppfInpStage2 = static_cast<float**>(Zalloc(sizeof(float*) * static_cast<u64>(ni_ + 1)));
  if (!ni->pstInpStage || !ni->ppfInpStage2) {
    MCNN_CL_LOG("Malloc Memory Err\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  // Set once the staging arrays exist; a return before this point leaves the count at 0, and the
  // release loop then has no inputs to visit.
  ni->iNetInpImgNum = ni_;
  ni->iNetInpMet = 0;
  for (i32 k = 0; k < ni_; ++k) ReadName(r, &ni->pstInpMap[k]);
  // The output count follows directly after the last input entry, so the input names must be read
  // in full before it.
  const i32 no = r->Int();
  if (r->overrun || no < 0 || no > MCNN_MAX_NET_IMAGES * 16 || !r->Left(static_cast<u32>(no) * 11))
    return MCNN_CL_ERR_MODEL;
  ni->pstOutMap = static_cast<McnnClNameMap*>(Zalloc(sizeof(McnnClNameMap) * static_cast<u64>(no + 1)));
  if (!ni->pstOutMap) {
    MCNN_CL_LOG("Err: Malloc NetOutputImgIDMapTable is Err.\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  ni->pstNetOutImgArray = static_cast<McnnClImg*>(Zalloc(sizeof(McnnClImg) * static_cast<u64>(no + 1)));
  if (!ni->pstNetOutImgArray) {
    MCNN_CL_LOG("Err: Malloc NetOutImgArray is Err.\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  ni->iNetOutImgNum = no;
  ni->iInnerNetOutImgNum = 0;
  for (i32 k = 0; k < no; ++k) ReadName(r, &ni->pstOutMap[k]);
  return r->overrun ? static_cast<u32>(MCNN_CL_ERR_MODEL) : 0u;
}

// Header, counts of layers and image mentions, name maps and the areas.
u32 PreCalc(ST_MCNNNETCL* net, McnnProtoReader* r) {
  McnnClNetInfo* ni = net->pstNetInfo;
  if (r->len < 1 || !r->Left(MCNN_PROTO_HEADER_WORDS)) {
    MCNN_CL_LOG("Err iInOutNameMapIdx set fault ! \n");
    return MCNN_CL_ERR_MODEL;
  }
  r->pos = 0;
  const i32 ver = r->Int();
  ni->iOne = 1;
  for (int k = 0; k < 4; ++k) ni->aiHead[k] = r->Int();
  ni->iPlatform = r->Int();
  // A version word of 1 is stored as MCNN_FRAMEWORK_170; other values are kept as they are.
  ni->iVersion = ver == 1 ? MCNN_FRAMEWORK_170 : ver;
  if (ni->iPlatform != MCNN_PLATFORM_GPU) {
    MCNN_CL_LOG("Platform Error\n");
    return 0xFFFFFFFFu;
  }
  net->iLayerNum = r->Int();
  i32 withRecord = 0, codes = 0, inMentions = 0, outMentions = 0;
  u32 namePos = 0;
  // The scan looks at all words after the header without knowing which are codes and which are
  // parameters, so a parameter that resembles a code is counted too. The totals serve as
  // capacities, not exact counts. Example: 0x88012 masked with 0xFF000 gives 0x88000 and counts as
  // an input mention.
  for (u32 k = MCNN_PROTO_HEADER_WORDS; k < r->len; ++k) {
    const i32 v = McnnWordToInt(r->words[k]);
    if (v >= MCNN_LAYER_FIRST && v <= 0x5527) ++withRecord;
    if ((v & 0xFF00) == 0x5500) ++codes;
    if ((v & 0xFF000) == 0x88000) ++inMentions;
    if ((v & 0xFF000) == 0x77000) ++outMentions;
    // With several markers in the list the last one wins. Position 0 lies in the header, so 0 can
    // stand for no marker found.
    if (v == MCNN_PROTO_MARKER) namePos = k + 1;
  }
  if (namePos == 0) {
    MCNN_CL_LOG("Err iInOutNameMapIdx set fault ! \n");
    return MCNN_CL_ERR_MODEL;
  }
  // The names are read through a copy, which leaves the position and overrun flag of the caller's
  // reader alone.
  McnnProtoReader names = *r;
  names.pos = namePos;
  names.overrun = false;
  u32 st = NameMaps(ni, &names);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateNetInOutImgNameIDMapTabel_cl Err: %x \n", st);
    return st;
  }
  // The declared layer count must be covered by both tallies; a larger one means that the list
  // cannot hold that many layer codes.
  if (net->iLayerNum < 0 || net->iLayerNum > withRecord || net->iLayerNum > codes) {
    MCNN_CL_LOG("ERR: Lost Some Layer!\n");
    MCNN_CL_LOG("iLayerUnitSize0: %d, iLayerUnitSize1:%d\n", withRecord * static_cast<i32>(sizeof(McnnClLayer)),
                codes * static_cast<i32>(sizeof(McnnClLayer)));
    return MCNN_CL_ERR_MODEL;
  }
  net->iLayerCap = net->iLayerNum;
  // These capacities become the inLeft and outLeft budgets that ModelProto hands to the layer
  // set-ups.
  net->iInpCap = inMentions;
  net->iOutCap = outMentions;
  net->pstLayers = static_cast<McnnClLayer*>(Zalloc(sizeof(McnnClLayer) * static_cast<u64>(net->iLayerCap + 1)));
  net->pstInpRefs = static_cast<McnnClImg*>(Zalloc(sizeof(McnnClImg) * static_cast<u64>(inMentions + 1)));
  net->pstOutRefs = static_cast<McnnClImg*>(Zalloc(sizeof(McnnClImg) * static_cast<u64>(outMentions + 1)));
  // Every layer's record fits the room of the largest kind's.
  net->iParamCap = static_cast<u64>(mcClMaxRecordSize()) * static_cast<u64>(net->iLayerCap + 1);
  net->pvdParams = static_cast<u8*>(Zalloc(net->iParamCap));
  if (!net->pstLayers || !net->pstInpRefs || !net->pstOutRefs || !net->pvdParams) {
    MCNN_CL_LOG("Malloc Memory Err\n");
    return MCNN_CL_ERR_NO_MEMORY;
  }
  return 0;
}

u32 ModelProto(ST_MCNNNETCL* net, McnnProtoReader* r, i32 inputCount, const SuperNetInpInf* inputs) {
  u32 st = PreCalc(net, r);
  if (st != 0) {
    MCNN_CL_LOG("mcNetPreCLCalc Err: %x\n", st);
    return st;
  }
  // Back to the first layer code, as PreCalc left the cursor inside the header.
  r->pos = MCNN_PROTO_HEADER_WORDS;
  r->overrun = false;
  McnnClImg* nextIn = net->pstInpRefs;
  McnnClImg* nextOut = net->pstOutRefs;
  i32 inLeft = net->iInpCap, outLeft = net->iOutCap;
  // The records lie back to back, each in the room its kind's size takes.
  u8* record = net->pvdParams;
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    const i32 code = r->Int();
    if (r->overrun) return MCNN_CL_ERR_MODEL;
    McnnClLayer* L = &net->pstLayers[i];
    // Ids follow the position in the list: the third layer gets 0x505002.
    L->iLayerID = 0x505000u + static_cast<u32>(i);
    // The range test has to precede mcClLayerOps below, which looks the kind up by this code.
    if (code < MCNN_LAYER_FIRST || code > MCNN_CL_LAYER_LAST) {
      MCNN_CL_LOG("Error, Don't have this type %x \n", code);
      return MCNN_CL_ERR_UNSUPPORTED;
    }
    // The image cursors and budgets go by address, so a layer's references start where those of
    // the previous layer ended.
    st = mcClLayerSetup(net, code, r, L, record, &nextIn, &inLeft, &nextOut, &outLeft, inputCount, inputs);
    if (st != 0) {
      MCNN_CL_LOG("Layer Setup Err: %x \n", st);
      return st;
    }
    record += McnnClRecordRoom(mcClLayerOps(code)->recordSize);
  }
  return 0;
}

// Loads weights in layer order through one reader, whose position carries over from layer to
// layer; the blob must therefore be laid out in the order of the descriptor.
u32 ModelParams(ST_MCNNNETCL* net, McnnWeightReader* w, i32 inputCount, const SuperNetInpInf* inputs) {
  for (i32 i = 0; i < net->iLayerNum; ++i) {
    const u32 st = mcClLayerWeights(net, &net->pstLayers[i], w, inputCount, inputs);
    if (st != 0) {
      MCNN_CL_LOG("LayerParamCreate Err: %x \n", st);
      return st;
    }
  }
  return 0;
}

// Releases what the record holds but not the record itself, because pond records sit in one array
// while the net-level ones are allocated singly. Host memory is freed just for iStorage 1; for
// other values the pointer is merely dropped.
void ReleaseImgBuf(McnnClImgBuf* b) {
  if (!b) return;
  mcClReleaseEvent(b->event);
  mcClReleaseMem(b->img);
  mcClReleaseMem(b->view);
  if (b->iStorage == 1 && b->pvdHost) Free(b->pvdHost);
  b->event = nullptr;
  b->img = b->view = nullptr;
  b->pvdHost = nullptr;
}

}  // namespace

// A snapshot: the count may change as soon as the lock is released.
i32 mcCLInfoUseCount(void) {
  std::lock_guard<std::mutex> lock(gStateMutex);
  return gUseCount;
}

// The first match wins among duplicates, and characters past MCNN_NAME_LEN are not compared.
// ReadName drops blanks, so a name has to be given without them. 0xFFFFFFFF means not found or bad
// arguments.
u32 mcGetImgIDByName_cl(const char* name, i32 count, const McnnClNameMap* map) {
  if (!name || !map || count < 1) return 0xFFFFFFFFu;
  for (i32 k = 0; k < count; ++k)
    if (std::strncmp(map[k].acImgName, name, MCNN_NAME_LEN) == 0) return McnnClImgNum(map[k].iImgID);
  return 0xFFFFFFFFu;
}

void mcCLInfoRelease_cl(McnnClNetInfo* ni) {
  // Waits for the queued work first, since giving up the last use tears the shared state down.
  if (ni && ni->stCL.queue) clFinish(ni->stCL.queue);
  PutState();
}

u32 mcNetCreate_cl(const float* proto, const SuperNetInf* info, i32 protoLen, i32 inputCount,
                   const SuperNetInpInf* inputs, ST_MCNNNETCL** handle, i32 precision) {
  if (!handle) return MCNN_CL_ERR_NULL;
  *handle = nullptr;
  u32 st = TakeState();
  if (st != 0) return st;
  mcClFillDispatch();
  ST_MCNNNETCL* net = static_cast<ST_MCNNNETCL*>(Zalloc(sizeof(ST_MCNNNETCL)));
  McnnClNetInfo* ni = net ? static_cast<McnnClNetInfo*>(Zalloc(sizeof(McnnClNetInfo))) : nullptr;
  if (!net || !ni) {
    MCNN_CL_LOG(net ? "Malloc pstNetInf Err \n" : "Malloc PST_MCNNNETCL Err \n");
    // Until pstNetInfo is set, clean-up is done by hand: net may exist here but ni does not, and
    // the use taken above is returned directly. Later failures go through mcNetRelease_cl, which
    // returns the use itself, so PutState must not be called as well.
    Free(net);
    PutState();
    return MCNN_CL_ERR_NO_MEMORY;
  }
  net->pstNetInfo = ni;
  // The net works on its own copy of the state record, so the precision set next does not reach
  // other nets.
  std::memcpy(&ni->stCL, gpstCLInfo, sizeof(ST_CLINFO));
  ni->stCL.iUseHalf = precision == 1 ? 1u : 0u;
  if (precision == 1 && !ni->stCL.iHasFp16) {
    // Half programs need cl_khr_fp16.
    MCNN_CL_LOG("half precision unsupported on this device\n");
    mcNetRelease_cl(net);
    return MCNN_CL_ERR_UNSUPPORTED;
  }
  McnnProtoReader r;
  r.words = proto;
  // A null descriptor or a length below 1 becomes an empty list, which PreCalc refuses with
  // MCNN_CL_ERR_MODEL.
  r.len = proto && protoLen > 0 ? static_cast<u32>(protoLen) : 0;
  st = ModelProto(net, &r, inputCount, inputs);
  if (st != 0) {
    MCNN_CL_LOG("mcCreateModelProto_cl Err %x \n", st);
  } else {
    McnnWeightReader w;
    w.data = info ? info->pvdModelParam : nullptr;
    w.len = info && info->pvdModelParam ? info->iParamLen : 0;
    st = ModelParams(net, &w, inputCount, inputs);
    if (st != 0) MCNN_CL_LOG("mcCreateModelParam_array_cl Err %x \n", st);
  }
  if (st == 0) {
    // The op count starts at 0 and is read back after the pond call to size the kernel table, so
    // the table cannot be allocated earlier.
    ni->iOpNum = 0;
    ni->iLayerNum = net->iLayerNum;
    st = mcCreateFeaturMapPond_cl(net);
    if (st != 0) MCNN_CL_LOG("mcCreateFeaturMapPond_cl Err %x \n", st);
  }
  if (st == 0 && ni->iOpNum >= 1) {
    // Null slots mark ops whose kernel has not been created yet.
    ni->pCLOpKnl = static_cast<cl_kernel*>(Zalloc(sizeof(cl_kernel) * static_cast<u64>(ni->iOpNum)));
    ni->iOpIdx = 0;
    if (!ni->pCLOpKnl) {
      MCNN_CL_LOG("malloc pCLOpKnl Err!\n");
      MCNN_CL_LOG("mcCreateBufferForArg_cl Err: %x \n", MCNN_CL_ERR_NO_MEMORY);
      st = MCNN_CL_ERR_NO_MEMORY;
    }
  }
  if (st != 0) {
    mcNetRelease_cl(net);
    return st;
  }
  *handle = net;
  return 0;
}

void mcReleaseModelParam_cl(ST_MCNNNETCL* net) {
  if (!net || !net->pstLayers) return;
  // Goes over the full capacity, so after a failed set-up mcClLayerRelease also meets layers that
  // are still all zero and has to accept them.
  for (i32 i = 0; i < net->iLayerCap; ++i) mcClLayerRelease(&net->pstLayers[i]);
}

void mcReleaseNetInOutTables_cl(ST_MCNNNETCL* net) {
  McnnClNetInfo* ni = net ? net->pstNetInfo : nullptr;
  if (!ni) return;
  Free(ni->pstInpMap);
  Free(ni->pstOutMap);
  Free(ni->pstNetOutImgArray);
  // The per-input buffers come from the aligned allocator and must go before the arrays that point
  // to them. Either array may be missing when NameMaps stopped early.
  for (i32 k = 0; k < ni->iNetInpImgNum; ++k) {
    if (ni->ppfInpStage2) mcAlignedFree(ni->ppfInpStage2[k]);
    if (ni->pstInpStage) mcAlignedFree(ni->pstInpStage[k].pfPlanar);
  }
  Free(ni->pstInpStage);
  Free(ni->ppfInpStage2);
  // Cleared pointers make a second call harmless, even though the input count keeps its value.
  ni->pstInpMap = ni->pstOutMap = nullptr;
  ni->pstNetOutImgArray = nullptr;
  ni->pstInpStage = nullptr;
  ni->ppfInpStage2 = nullptr;
}

void mcNetRelease_cl(ST_MCNNNETCL* net) {
  if (!net) return;
  McnnClNetInfo* ni = net->pstNetInfo;
  // Needs the layer array, so it runs before that array is freed.
  mcReleaseModelParam_cl(net);
  Free(net->pstLayers);
  Free(net->pstInpRefs);
  Free(net->pstOutRefs);
  Free(net->pvdParams);
  if (ni) {
    mcReleaseNetInOutTables_cl(net);
    for (i32 k = 0; k < ni->iPondNum; ++k) ReleaseImgBuf(&ni->pstPond[k]);
    Free(ni->pstPond);
    // These six net-level images own their buffer records, which are freed one by one, unlike the
    // pond's.
    for (McnnClImg* s : {&ni->stInpImgBuf0, &ni->stInpImgBuf1, &ni->stOutImgBuf0, &ni->stOutImgBuf1, &ni->stDFTOutImg,
                          &ni->stNVxxInpImg}) {
      ReleaseImgBuf(s->pmcImgBuf);
      Free(s->pmcImgBuf);
      s->pmcImgBuf = nullptr;
    }
    ni->pstPond = nullptr;
    ni->iPondNum = 0;
    mcCLInfoRelease_cl(ni);
    if (ni->pCLOpKnl) {
      // Ops that have not run have a null slot and are skipped; a failed release is logged and the
      // loop goes on.
      for (i32 k = 0; k < ni->iOpNum; ++k)
        if (ni->pCLOpKnl[k] && clReleaseKernel(ni->pCLOpKnl[k]) != CL_SUCCESS) MCNN_CL_LOG("mcReleaseKernel : %d \n", k);
      Free(ni->pCLOpKnl);
    }
    Free(ni);
  } else {
    // A net without its info record still holds a use, which is given back here.
    PutState();
  }
  Free(net);
}

PST_MCNNNETCL* mcSuperNetCLCreate_cl(i32 nNets, const SuperNetInf* infos) {
  return mcSuperNetCLCreateCode_cl(nNets, infos, nullptr);
}

PST_MCNNNETCL* mcSuperNetCLCreateCode_cl(i32 nNets, const SuperNetInf* infos, u32* code) {
  u32 unused;
  // Pointing code at a local lets the writes below go without a null test.
  if (!code) code = &unused;
  *code = 0xFFFFFFFFu;
  if (!infos) {
    MCNN_CL_LOG("NULL == pstSuperNetInf \n");
    return nullptr;
  }
  if (nNets < 1) return nullptr;
  // Compared after a failure to tell whether an allocation failed on this thread in the meantime.
  const long failedBefore = MMemThreadFailedAllocations();
  PST_MCNNNETCL* arr = static_cast<PST_MCNNNETCL*>(Zalloc(sizeof(PST_MCNNNETCL) * static_cast<u64>(nNets)));
  if (!arr) {
    MCNN_CL_LOG("malloc PST_MCNNNETCL buffer error!\n");
    *code = MCNN_CL_ERR_NO_MEMORY;
    return nullptr;
  }
  for (i32 i = 0; i < nNets; ++i) {
    const SuperNetInf& d = infos[i];
    ST_MCNNNETCL* h = nullptr;
    // The image count is clamped to 0 through MCNN_MAX_NET_IMAGES: -2 becomes 0 and an excess is
    // cut to the maximum.
    const i32 nIn = d.iInpImgNum < 0 ? 0 : (d.iInpImgNum > MCNN_MAX_NET_IMAGES ? MCNN_MAX_NET_IMAGES : d.iInpImgNum);
    // The last argument, 0, selects full float precision for nets made this way.
    const u32 st = mcNetCreate_cl(d.pfModelProto, &d, static_cast<i32>(d.iProtoLen), nIn, d.astInpImgInf, &h, 0);
    if (st != 0) {
      MCNN_CL_LOG("iNetIdx: %d Err: %x \n", i, st);
      // One failed net discards the whole set. Slots from i onward are still null, so passing the
      // full nNets is fine.
      mcSuperNetCLRelease_cl(nNets, arr);
      // Steps that meet a failed allocation answer with their own codes (a
      // weight array, a plan node); the caller hears of it as what it was.
      *code = MMemThreadFailedAllocations() != failedBefore ? static_cast<u32>(MCNN_CL_ERR_NO_MEMORY) : st;
      return nullptr;
    }
    arr[i] = h;
  }
  *code = 0;
  return arr;
}

// nNets must be the count used at creation, because the array does not record its length; null
// slots are skipped.
void mcSuperNetCLRelease_cl(i32 nNets, PST_MCNNNETCL* nets) {
  if (!nets) {
    MCNN_CL_LOG("NULL == pstSuperNetCLInf \n");
    return;
  }
  for (i32 i = 0; i < nNets; ++i)
    if (nets[i]) mcNetRelease_cl(static_cast<ST_MCNNNETCL*>(nets[i]));
  Free(nets);
}
