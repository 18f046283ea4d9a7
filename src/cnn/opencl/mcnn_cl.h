// The OpenCL back end of the CNN engine: the process-wide device state and
// its program table, device nets built from the model blobs, the image pond
// their feature maps live in, the forward loop and the layer launchers.
//
// Feature maps live in RGBA image arrays: one texel holds four consecutive
// values of one row of one channel, (W + 3) / 4 texels wide, H rounded up to
// even rows, C rounded up to even slices; vectors in 1-D images of
// (W + 3) / 4 texels. Weight matrices are read-only RGBA 2-D images, weight
// vectors plain buffers.
//
// Threads: the shared state is created and torn down under one mutex with a
// use count; a net is built, run and released by one caller at a time, and
// all nets enqueue on the one in-order queue of the shared state.
#ifndef VORLUNE_CNN_OPENCL_MCNN_CL_H
#define VORLUNE_CNN_OPENCL_MCNN_CL_H

#include "cnn/core/mcnn_supernet.h"
#include "platform/ocl_ext.h"

#define MCNN_CL_TAG "MCNN_CL:"
#define MCNN_CL_LOG(...) __android_log_print(ANDROID_LOG_INFO, MCNN_CL_TAG, __VA_ARGS__)

#define MCNN_CL_GROUPS 40
#define MCNN_CL_GROUP_SLOTS 12
#define MCNN_CL_SLOTS (MCNN_CL_GROUPS * MCNN_CL_GROUP_SLOTS)
#define MCNN_CL_NAME_BYTES 120
#define MCNN_CL_MAX_POND 255

// Status codes of the device back end (OpenCL's own negative codes pass
// through in the same unsigned status).
enum McnnClStatus {
  MCNN_CL_OK = 0,
  MCNN_CL_ERR_NO_MEMORY = 0x1101002,      // an allocation failed
  MCNN_CL_ERR_MODEL = 0x1101004,          // name map missing, shape check failed, no node
  MCNN_CL_ERR_FIRST_LAYER = 0x1101005,    // the first layer is not an input layer
  MCNN_CL_ERR_LAYER_TYPE = 0x1101006,     // unknown layer code
  MCNN_CL_ERR_NO_INPUT = 0x1101007,       // no caller input matches an input layer
  MCNN_CL_ERR_SIZE = 0x1101009,           // size larger than planned, op index, output entry
  MCNN_CL_ERR_WEIGHTS = 0x110100A,        // a weight count or flag that does not fit
  MCNN_CL_ERR_THROW = 0x1101011,          // a node to free was not found
  MCNN_CL_ERR_DECONV_1X1 = 0x1101101,     // 1 x 1 deconvolution in the Caffe layout
  MCNN_CL_ERR_DEVICE = 0x1101111,         // an image, buffer or record could not be made
  MCNN_CL_ERR_UNSUPPORTED = 0x1101200,    // a layer form this back end does not run
  MCNN_CL_ERR_ELT_CHL = 0x1100105,        // eltwise product of planes of different sizes, no 1 x 1 gate
  MCNN_CL_ERR_BN_MISSING = 0x1100062,     // batch norm: image or buffer missing
  MCNN_CL_ERR_BN_SIZE = 0x1100064,        // batch norm: vector length differs
  MCNN_CL_ERR_SCALE_MISSING = 0x1100272,  // scale: image or buffer missing, or in place
  MCNN_CL_ERR_SCALE_SIZE = 0x1100274,     // scale: vector length differs
  MCNN_CL_ERR_NULL = 0xFFFFFFFFu          // null arguments of the forward
};

// One program slot: program and its kernel (both null for an empty slot).
typedef struct McnnClProgSlot {
  cl_program program;
  cl_kernel kernel;
} McnnClProgSlot;

// The shared OpenCL state (one heap record, gpstCLInfo). Each net keeps a
// byte copy taken after initialisation; the copy owns nothing.
typedef struct ST_CLINFO {
  cl_platform_id platform;
  cl_device_id device;
  cl_context context;
  cl_command_queue queue;
  u32 iFlushCnt;    // launches since the last clFlush
  u32 iPageSize;    // device page size (0 where the driver has no query)
  u32 iUseHalf;     // 0 float, 1 half (meaningful in a net's copy)
  u32 iHasFp16;     // the device has cl_khr_fp16 (half programs built)
  McnnClProgSlot astFloat[MCNN_CL_SLOTS];
  McnnClProgSlot astHalf[MCNN_CL_SLOTS];
} ST_CLINFO;

extern ST_CLINFO* gpstCLInfo;

// Program table entry: kernel name, presence names and the OpenCL C source
// (null for an empty slot). Float and half programs of a slot share the name.
typedef struct McnnClProgEntry {
  const char* name;
  const char* presence;      // float presence name; shorter than 4 = empty
  const char* presenceHalf;  // half presence name
  const char* prefix;        // the slot's macros (null for an empty slot)
  const char* body;          // the family's kernel source after them
} McnnClProgEntry;

// The table of all 480 slots (index group x 12 + slot).
const McnnClProgEntry* mcClProgramTable(void);
// Kernel name of a slot ("" for an empty one).
const char* mcClKernelName(i32 group, i32 slot);
// Build options of the float and half programs.
extern const char* const kMcnnClFloatOptions;
extern const char* const kMcnnClHalfOptions;

// Weight vector.
typedef struct McnnClVec {
  i32 iFirst;
  i32 iVectLenth;
  cl_mem buf;
  void* pvdHost;
} McnnClVec;

// Weight matrix (read-only RGBA 2-D image of iMatWth / 4 texels x iMatHgt).
typedef struct McnnClMat {
  i32 iFirst;
  i32 iRowPitch;  // bytes of the host mapping while filling
  i32 iMatHgt;    // rows
  i32 iMatWth;    // values per row, a multiple of 4
  cl_mem img;
  void* pvdHost;
} McnnClMat;

// GPU image record of one pond image.
typedef struct McnnClImgBuf {
  u64 iSize;
  u32 iNode;
  u32 iInUse;
  u32 iKind;  // 1 one-dimensional image, 3 image array
  u32 iRowPitch;
  u32 iSlicePitch;
  u32 iArraySize;
  u32 iWidth;   // values (a multiple of 4)
  u32 iHeight;  // rows (even; 1 for a vector)
  u32 iStorage;  // 0 GPU image, 1 host copy, 3 GPU byte buffer
  cl_mem img;
  cl_mem view;  // buffer of the image's memory (a copy here; see ocl_ext.h)
  void* pvdHost;
  cl_event event;
} McnnClImgBuf;

// Feature-map reference.
typedef struct McnnClImg {
  i32 iKind;  // 1 vector, 2 or 3 map
  u32 iImgID;  // bits 0-11 number, 12-19 node, 20-23 role (8 input, 7 output)
  i32 iImgHgt;
  i32 iImgWth;
  i32 iImgChnl;
  i32 iImgPitch;
  i32 iPlaneSize;
  McnnClImgBuf* pmcImgBuf;
  i32 iActHgt;  // produced on the current forward
  i32 iActWth;
} McnnClImg;

inline u32 McnnClImgNum(u32 id) { return id & 0xFFFu; }
inline u32 McnnClImgNode(u32 id) { return (id >> 12) & 0xFFu; }
inline u32 McnnClImgRole(u32 id) { return (id >> 20) & 0xFu; }

// Name map entry.
typedef struct McnnClNameMap {
  u32 iImgID;
  char acImgName[MCNN_NAME_LEN + 1];
} McnnClNameMap;

// Staging record of one net input (host planar floats).
typedef struct McnnClInpStage {
  i32 iKind;
  u32 iImgID;
  i32 iChnl;
  i32 iHgt;
  i32 iWth;
  i32 iPlaneStride;
  float* pfPlanar;
} McnnClInpStage;

struct McnnClLayer;

// The net record.
typedef struct McnnClNetInfo {
  i32 iRunCnt;
  i32 iNetInpImgNum;
  i32 iNetOutImgNum;
  i32 iInnerNetOutImgNum;
  i32 iNetInpMet;
  ST_CLINFO stCL;
  i32 iLayerNum;
  i32 iPondNum;
  McnnClImgBuf* pstPond;
  McnnClImg stInpImgBuf0, stInpImgBuf1, stOutImgBuf0, stOutImgBuf1, stDFTOutImg;
  i32 iOpNum;
  i32 iOpIdx;
  cl_kernel* pCLOpKnl;
  McnnClNameMap* pstInpMap;
  McnnClNameMap* pstOutMap;
  McnnClImg* pstNetOutImgArray;
  McnnClInpStage* pstInpStage;
  float** ppfInpStage2;
  i32 iOne;
  i32 aiHead[4];
  i32 iPlatform;
  i32 iVersion;
  i32 iShapeFixed;  // 1 once the first forward fixed every size
  McnnClImg stNVxxInpImg;  // two-plane input bytes (a device buffer made on first use)
} McnnClNetInfo;

typedef u32 (*McnnClLayerEntry)(void* param);

// Layer record.
typedef struct McnnClLayer {
  u32 iLayerID;
  void* pvdParam;
  i32 iInpNum;
  McnnClImg* pstInp;
  i32 iOutNum;
  McnnClImg* pstOut;
  u32 iType;
  u32 iFlag;
  McnnClLayerEntry pfEntry;
} McnnClLayer;

// Net handle.
typedef struct ST_MCNNNETCL {
  i32 iLayerNum;
  McnnClNetInfo* pstNetInfo;
  McnnClLayer* pstLayers;
  McnnClImg* pstInpRefs;
  McnnClImg* pstOutRefs;
  u8* pvdParams;
  i32 iLayerCap, iInpCap, iOutCap;
  u64 iParamCap;
} ST_MCNNNETCL;

// --- Runtime and program table ---
u32 mcOpenCLInit(ST_CLINFO* state);
u32 mcOpenCLRelease(ST_CLINFO* state);
// Builds `source` (program text after the common header) for the device
// with the float or half options; the build status (0 on success).
u32 mcClBuildProgram(cl_device_id device, cl_context context, u32* size, const char* source, i32 length,
                     McnnClProgSlot* slot, i32 useHalf);
u32 mcClCreateBuf(const ST_CLINFO* state, cl_mem* mem, i32 bytes);
u32 mcClWriteBuf(const ST_CLINFO* state, cl_mem mem, i32 bytes, const void* src);
u32 mcClCreate2DImg(const ST_CLINFO* state, i32 height, i32 valuesPerRow, cl_mem* mem);
u32 mcCreateCLVec(const ST_CLINFO* state, const float* src, u32 n, McnnClVec* vec);
void mcClReleaseMem(cl_mem mem);
void mcClReleaseEvent(cl_event ev);
void mcFloat2HalfHost(u16* dst, const float* src, i32 dstBytes);
void* mcAlignedMalloc(size_t size);
void mcAlignedFree(void* p);
// Half to float (host reference of the device conversion).
float mcHalf2FloatHost(u16 h);

// --- Nets ---
PST_MCNNNETCL* mcSuperNetCLCreate_cl(i32 nNets, const SuperNetInf* infos);
PST_MCNNNETCL* mcSuperNetCLCreateCode_cl(i32 nNets, const SuperNetInf* infos, u32* code);
void mcSuperNetCLRelease_cl(i32 nNets, PST_MCNNNETCL* nets);
u32 mcNetCreate_cl(const float* proto, const SuperNetInf* info, i32 protoLen, i32 inputCount,
                   const SuperNetInpInf* inputs, ST_MCNNNETCL** handle, i32 precision);
void mcNetRelease_cl(ST_MCNNNETCL* handle);
// The release steps of one net: every layer's device objects and host
// copies, then the name maps, the net output array and the input staging
// buffers (their pointers cleared). Null handles or records are skipped.
void mcReleaseModelParam_cl(ST_MCNNNETCL* handle);
void mcReleaseNetInOutTables_cl(ST_MCNNNETCL* handle);
void mcCLInfoRelease_cl(McnnClNetInfo* info);
u32 mcGetImgIDByName_cl(const char* name, i32 count, const McnnClNameMap* map);
// Use count of the shared state (tests).
i32 mcCLInfoUseCount(void);

// --- Pond ---
u32 mcCreateFeaturMapPond_cl(ST_MCNNNETCL* net);
u32 mcPickCLImgFromPond(McnnClNetInfo* info, McnnClImg* img);
// A float image array (whatever the net's precision) of `channels` slices of
// width x height values, with its record filled as a pond image's: 0 or
// 0x1101111 (logged) when it cannot be made.
u32 mcCreateFloatImg2dArray_cl(McnnClNetInfo* info, i32 width, i32 height, i32 channels, McnnClImgBuf* buf);
void mcReleasePondImg_cl(McnnClImg* img);
u32 mcWriteNetInpImgDataCL(McnnClNetInfo* info, const float* values, i32 channels, i32 height, i32 width,
                           i32 kind, i32 rowPitch, i32 planePitch, McnnClImg* target);
u32 mcReadNetOutImgDataCL(McnnClNetInfo* info, McnnClImg* out, SuperNetImg* user);
// Whether layer i is fused with the ReLU that follows it.
bool mcClFusedWithRelu(const ST_MCNNNETCL* net, i32 i);

// --- Forward ---
u32 mcSuperNetCLForward_cl(PST_MCNNNETCL* nets, i32 nNets, SuperNetInOut* io);
u32 mcNetForward_cl(i32 inputCount, const SuperNetImg* inputs, ST_MCNNNETCL* net, i32 outputCount,
                    SuperNetImg* outputs);
u32 mcGetTheNetOutImgData_cl(i32 count, SuperNetImg* outputs, ST_MCNNNETCL* net);

#endif
