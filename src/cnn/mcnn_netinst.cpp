// Network instances and the net-id registry.
#include "cnn/mcnn_netinst.h"

#include "cnn/cpu/mcnn_supernet_cpu.h"
#include "cnn/mcnn_gpu.h"
#include "platform/mmem.h"

namespace {

struct Row {
  i16 id;
  // Serves as both width and height, since the lookups report square nets.
  i16 side;
  i8 channels;
  i8 kind;
};

// id: side, output channels, processing kind. Constant data: lookups from
// any thread need no lock.
constexpr Row kRows[] = {
    {1000, 288, 2, 0},  {1006, 400, 2, 0},  {1013, 448, 2, 0},  {1014, 64, 2, 0},   {1016, 192, 2, 0},
    {1017, 112, 2, 0},  {1022, 400, 2, 0},  {1023, 224, 2, 0},  {1024, 192, 2, 0},  {2000, 256, 3, 0},
    {18, 448, 2, 1},    {1001, 192, 2, 2},  {1, 400, 2, 3},     {6, 400, 2, 3},     {19, 192, 2, 3},
    {1005, 288, 2, 4},  {2, 192, 2, 5},     {7, 192, 2, 6},     {1004, 288, 2, 7},  {1015, 112, 2, 7},
    {1018, 192, 2, 7},  {1020, 112, 2, 7},  {1021, 192, 2, 7},  {10, 112, 2, 8},    {16, 288, 2, 8},
    {1002, 192, 2, 11}, {1003, 112, 2, 11}, {1012, 160, 2, 11}, {3, 112, 2, 12},    {8, 192, 2, 12},
    {9, 192, 2, 12},    {11, 288, 2, 12},   {17, 288, 2, 12},   {23, 256, 2, 12},   {26, 160, 2, 12},
    {4, 192, 2, 14},    {5, 288, 2, 14},    {15, 400, 2, 14},   {20, 112, 2, 14},   {27, 64, 2, 14},
    {31, 448, 2, 14},   {32, 48, 2, 14},    {33, 64, 2, 14},    {34, 400, 2, 14},   {36, 192, 2, 14},
    {950, 256, 3, 14},  {12, 320, 2, 15},   {13, 400, 2, 15},   {14, 320, 2, 15},   {24, 288, 2, 15},
    {35, 320, 2, 15},   {951, 320, 3, 15},  {25, 256, 2, 16},   {28, 256, 2, 18},   {29, 128, 2, 18},
    {30, 192, 2, 18},   {1007, 320, 2, 19}, {1008, 320, 2, 19}, {1009, 400, 2, 19}, {1010, 600, 2, 19},
    {1011, 384, 2, 19}, {1019, 320, 2, 19}, {2001, 320, 3, 19},
};

// A linear search, so the rows need no order; the first match wins and an unlisted id gives null.
const Row* Find(i32 id) {
  for (const Row& r : kRows)
    if (r.id == id) return &r;
  return nullptr;
}

// Both ends are included. An id can be in range and still have no row.
bool InRange(i32 id) { return id >= MCNN_NET_ID_MIN && id <= MCNN_NET_ID_MAX; }

}  // namespace

// An id in range but without a row is no error: it returns VL_OK with zeros in all three outputs.
// On VL_BAD_ARG nothing is written.
u32 mcNetRegistryLookup(i32 netId, u32* width, u32* height, u32* outChannels) {
  if (!InRange(netId) || !width || !height || !outChannels) return VL_BAD_ARG;
  const Row* r = Find(netId);
  *width = *height = r ? static_cast<u32>(r->side) : 0u;
  *outChannels = r ? static_cast<u32>(r->channels) : 0u;
  return VL_OK;
}

u32 mcNetInstGetProcSize(i32 netId, u32* width, u32* height) {
  if (!InRange(netId) || !width || !height) return VL_BAD_ARG;
  const Row* r = Find(netId);
  *width = *height = r ? static_cast<u32>(r->side) : 0u;
  return VL_OK;
}

// Needs no range check, since an id outside the range simply finds no row.
i32 mcNetInstGetKind(i32 netId) {
  const Row* r = Find(netId);
  return r ? r->kind : MCNN_KIND_NONE;
}

// Also takes a half-built instance: creation zeroes the record, so planes not yet allocated are
// null and skipped. The caller's handle is cleared at the end, which makes a second call do
// nothing.
void mcNetInstRelease(McnnNetInst** handle) {
  if (!handle || !*handle) return;
  McnnNetInst* inst = *handle;
  const MemHandle mem = inst->hMemHandle;
  if (inst->stMaskImg.pu8Plane[0]) MMemFree(mem, inst->stMaskImg.pu8Plane[0]);
  if (inst->pu8MaskA) MMemFree(mem, inst->pu8MaskA);
  if (inst->pu8MaskB) MMemFree(mem, inst->pu8MaskB);
  mcSuperNetCLRelease_cl(1, inst->pstNetCL);
  // The kind comes from the id the instance holds now, which a set-up callback may have changed.
  // In the table only id 18 has kind 1.
  if (mcNetInstGetKind(inst->iNetId) == 1) mcSuperNetCLRelease_cl(1, inst->pstNetCL2);
  mcSuperNetCLRelease(1, inst->pstNetCpu);
  MMemFree(mem, inst);
  *handle = nullptr;
}

// The caller's handle must be null on entry and is set only on success. Every failure after the
// first allocation goes through mcNetInstRelease.
u32 mcNetInstCreate(MemHandle mem, i32 netId, McnnNetSetupFn setup, McnnNetInst** out) {
  if (!out || *out || !InRange(netId) || !setup) return VL_BAD_ARG;
  McnnNetInst* inst = static_cast<McnnNetInst*>(MMemAlloc(mem, sizeof(McnnNetInst)));
  if (!inst) return VL_NO_MEMORY;
  MMemSet(inst, 0, sizeof(McnnNetInst));
  inst->hMemHandle = mem;
  inst->iNetId = netId;
  inst->iThreadNum = 1;
  // Runs before the callback so that the table gives defaults the callback can override, as
  // mcSetupDepthNet does with 160. The arguments were checked above, so the result is not needed.
  mcNetRegistryLookup(netId, &inst->iNetInpWth, &inst->iNetInpHgt, &inst->iNetOutChnl);
  const u32 st = setup(inst);
  if (st != VL_OK) {
    mcNetInstRelease(&inst);
    return st;
  }
  // The planes of the size the callback settled; a size beyond any net the
  // engine runs is refused.
  const u64 n = static_cast<u64>(inst->iNetInpWth) * inst->iNetInpHgt;
  // Tested before any plane is allocated, which limits each to 4096 x 4096 = 16777216 bytes.
  if (inst->iNetInpWth > 4096 || inst->iNetInpHgt > 4096) {
    mcNetInstRelease(&inst);
    return VL_BAD_ARG;
  }
  inst->pu8MaskA = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
  inst->pu8MaskB = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
  u8* plane = static_cast<u8*>(MMemAlloc(mem, static_cast<size_t>(n)));
  inst->stMaskImg.pu8Plane[0] = plane;
  // All three pointers are already stored in the instance, so the release frees whichever
  // allocations succeeded.
  if (!inst->pu8MaskA || !inst->pu8MaskB || !plane) {
    mcNetInstRelease(&inst);
    return VL_NO_MEMORY;
  }
  MMemSet(inst->pu8MaskA, 0, static_cast<size_t>(n));
  MMemSet(inst->pu8MaskB, 0, static_cast<size_t>(n));
  MMemSet(plane, 0, static_cast<size_t>(n));
  inst->stMaskImg.uPixFmt = PIXFMT_GRAY8;
  inst->stMaskImg.iWidth = static_cast<i32>(inst->iNetInpWth);
  inst->stMaskImg.iHeight = static_cast<i32>(inst->iNetInpHgt);
  // One byte per pixel with no row padding: a 160 x 160 net has pitch 160 and a plane of 25600
  // bytes.
  inst->stMaskImg.iPitch[0] = static_cast<i32>(inst->iNetInpWth);
  *out = inst;
  return VL_OK;
}
