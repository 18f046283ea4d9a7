// The CPU net: builder (proto and weight loaders, name maps, image pond),
// forward loop with its two layer forward tables, output copy.
//
// A net is built once from a model descriptor's blobs and then serves any
// number of forwards; it belongs to one caller at a time (the records, pond
// flags and forward count are shared state).
#ifndef VORLUNE_CNN_CPU_MCNN_NET_H
#define VORLUNE_CNN_CPU_MCNN_NET_H

#include "cnn/cpu/mcnn_team.h"
#include "cnn/core/mcnn_supernet.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MCNN_MAX_POND_NODES 255
#define MCNN_MAX_NODE_LIST 256

typedef u32 (*McnnLayerExe)(void* pvdLayerParam);

typedef struct McnnLayerUnit {
  u32 iLayerIdx;  // 0-based position in the proto
  void* pvdLayerParam;
  McnnTensor stInpTensor;
  McnnTensor stOutTensor;
  u32 iLayerType;
  u32 iOutPlace;  // 1 = the output has its own buffer, 0 = it overwrites its input
  McnnLayerExe pfnLayerExe;
} McnnLayerUnit;

typedef struct McnnImgIDMap {
  u32 iImgID;
  char acImgName[MCNN_NAME_LEN];  // NUL-filled; no NUL when all 20 characters are used
} McnnImgIDMap;

typedef struct McnnImgNode {
  i32 iUsed;
  i32 iImgDim;
  i32 iNodeID;  // 1 to 255
  i32 iImgChnl;
  i32 iImgHgt;
  i32 iImgWth;
  i32 iImgPitch;
  struct McnnImgNode* pstNext;
} McnnImgNode;

typedef struct McnnPondBuf {
  i32 iAlign;  // always 16
  i32 iNodeID;
  i32 iBufSize;  // bytes
  i32 iUsed;
  void* pvdBuf;
} McnnPondBuf;

typedef struct McnnNet {
  i32 iLayerNum;
  i32 iInitLayerNum;
  i32 iForwardCount;
  i32 iNetInpImgNum;
  i32 iNetOutImgNum;
  i32 iInnerNetOutImgNum;
  McnnImgIDMap* pstNetInputImgIDMapTable;
  McnnImgIDMap* pstNetOutputImgIDMapTable;
  McnnImage* pstNetOutImgArray;
  i32 aiProtoHead[4];
  i32 iPlatform;
  i32 iFramework;
  i32 iImgPondNum;
  McnnPondBuf* pstImgPond;
  McnnLayerUnit* pstLayerUnitHead;
  void* pvdLayerInpTensorBuffer;
  void* pvdLayerOutTensorBuffer;
  void* pvdLayerStructBuffer;
  void* pvdLayerParamBuffer;
  void* pvdLanePacks;  // weights packed at build for the lanes form (mcnn_conv_packs.h); may be null
  // Keeper of the layers' padded copies and work blocks (bound for each
  // forward, mcFastMalloc_BindThreadMem): a repeated forward of the net
  // takes the blocks of the last one again. 0 = the process heap.
  MemHandle hKeepMem;
  // Sizes each forward's team from the times of earlier forwards
  // (mcnn_team.h); all zero at build.
  McnnTeamGauge stTeamGauge;
} McnnNet;

typedef McnnNet* PST_MCNNNET;

// --- builder

// Builds one net from the blobs; every read is bounded by protoLen words and
// weightsLen bytes. 0 (*out holds the net) or the failing step's code
// (nothing is handed out).
u32 mcCreateNet(const float* proto, const u8* weights, u32 protoLen, u64 weightsLen, u32 inputCount,
                const SuperNetInpInf* inputs, PST_MCNNNET* out);
// Frees every block of the net (its keeper's included) and clears *net;
// null members are skipped.
void mcReleaseNet(PST_MCNNNET* net);
// Bits 0-11 of the id word of the first entry named `name` (compared within
// 20 bytes), or 0xFFFFFFFF when none is or count < 1.
u32 mcGetImgIDByName(const char* name, i32 count, const McnnImgIDMap* map);

// What the pre-scan of the proto sized: the name section's first word and
// the room of the unit, record and parameter-record blocks.
typedef struct McnnBuildCounts {
  u32 iNameSection;
  i32 iUnits;
  i32 iInpRecords;
  i32 iOutRecords;
  u64 iStructBytes;
} McnnBuildCounts;

// The steps, in the order mcCreateNet runs them. The proto and weight
// readers carry their blob lengths.
u32 mcNetPreCalc(McnnNet* net, McnnProtoReader* proto, McnnBuildCounts* counts);
u32 mcCreateNetInOutImgNameIDMapTabel(McnnNet* net, McnnProtoReader* proto);
// Returns 0 and the parameter byte count in *paramBytes, or a code.
u32 mcCreateModelProto(McnnNet* net, McnnProtoReader* proto, u32 inputCount, const SuperNetInpInf* inputs,
                       u64* paramBytes);

u32 mcCreateModelParam(McnnNet* net, McnnWeightReader* weights, u64 paramBytes, u32 inputCount,
                       const SuperNetInpInf* inputs);
u32 mcCreateFeaturMapPond(McnnNet* net);

// Record size of a CPU layer type (0 for other codes).
u32 mcLayerRecordSize(i32 code);

// --- forward

// Runs the net: the inputs' data pointers are taken on every run, the outputs
// copied into the caller's buffers. 0 or the first failing layer's or step's
// code (no output copied then).
u32 mcNetForward(i32 inputCount, const SuperNetImg* inputs, i32 threadNum, PST_MCNNNET net, i32 outputCount,
                 SuperNetImg* outputs);
// Points the image at its pond buffer: 0 or 4104.
u32 mcPickImgFromPond(McnnNet* net, McnnImage* image);
// Copies the net outputs into the caller's entries: 0 or 4105.
u32 mcGetTheNetOutImgData(i32 outputCount, SuperNetImg* outputs, McnnNet* net);

// The layer forward tables: 30 slots by type code - 0x5500 (slots 15, 22, 25
// empty). Built nets use the first; the second holds the single-threaded
// twins.
extern const McnnLayerExe mcLayerExeTable[MCNN_LAYER_SLOTS];
extern const McnnLayerExe mcLayerExeTable_st[MCNN_LAYER_SLOTS];

#ifdef __cplusplus
}
#endif

#endif
