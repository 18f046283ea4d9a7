#include "cnn/cpu/mcnn_supernet_cpu.h"

#include <cstring>

#include "cnn/core/mcnn_alloc.h"
#include "cnn/cpu/mcnn_net.h"
#include "platform/mmem.h"

PST_MCNNNETCL* mcSuperNetCLCreate(i32 nNets, const SuperNetInf* infos) {
  return mcSuperNetCLCreateCode(nNets, infos, nullptr);
}

PST_MCNNNETCL* mcSuperNetCLCreateCode(i32 nNets, const SuperNetInf* infos, u32* code) {
  u32 unused;
  if (!code) code = &unused;
  *code = MCNN_OK;
  if (!infos) {
    MCNN_LOG("NULL == pstSuperNetInf \n");
    *code = MCNN_ERR_PLATFORM;
    return nullptr;
  }
  const long failedBefore = MMemThreadFailedAllocations();
  const i32 n = nNets > 0 ? nNets : 0;
  PST_MCNNNETCL* nets = static_cast<PST_MCNNNETCL*>(MMemAlloc(0, sizeof(PST_MCNNNETCL) * (n > 0 ? n : 1)));
  if (!nets) {
    MCNN_LOG("malloc PST_MCNNNETCL buffer error!\n");
    *code = MCNN_ERR_NO_MEMORY;
    return nullptr;
  }
  std::memset(nets, 0, sizeof(PST_MCNNNETCL) * (n > 0 ? n : 1));
  for (i32 k = 0; k < n; ++k) {
    const SuperNetInf& d = infos[k];
    PST_MCNNNET net = nullptr;
    const u32 st = mcCreateNet(d.pfModelProto, d.pvdModelParam, d.iProtoLen, d.iParamLen,
                               d.iInpImgNum < 0 ? 0u : static_cast<u32>(d.iInpImgNum), d.astInpImgInf, &net);
    if (st != MCNN_OK) {
      MCNN_LOG("iNetIdx: %d Err: %x \n", k, st);
      mcSuperNetCLRelease(n, nets);
      // Some steps answer a failed allocation with their own code (a node
      // that could not be made fails the plan); the caller hears of it as
      // what it was.
      *code = MMemThreadFailedAllocations() != failedBefore ? MCNN_ERR_NO_MEMORY : st;
      return nullptr;
    }
    nets[k] = net;
  }
  return nets;
}

u32 mcSuperNetCLForward(PST_MCNNNETCL* nets, i32 nNets, SuperNetInOut* io) {
  if (!io) {
    MCNN_LOG("NULL == pstSuperNetInf \n");
    return MCNN_ERR_PLATFORM;
  }
  if (!nets) {
    MCNN_LOG("NULL == pstMcnnNetHandle \n");
    return MCNN_ERR_PLATFORM;
  }
  u32 result = MCNN_OK;
  for (i32 k = 0; k < nNets; ++k) {
    SuperNetInOut& r = io[k];
    const i32 ni = r.iInpImgNum > MCNN_MAX_NET_IMAGES ? MCNN_MAX_NET_IMAGES : r.iInpImgNum;
    const i32 no = r.iOutImgNum > MCNN_MAX_NET_IMAGES ? MCNN_MAX_NET_IMAGES : r.iOutImgNum;
    result |= mcNetForward(ni, r.astInpImg, r.iThreadNum, static_cast<PST_MCNNNET>(nets[k]), no, r.astOutImg);
    if (result != MCNN_OK) MCNN_LOG("iNetIdx: %d Err: %x \n", k, result);
  }
  return result;
}

void mcSuperNetCLRelease(i32 nNets, PST_MCNNNETCL* nets) {
  if (!nets) {
    MCNN_LOG("NULL == pstSuperNetCLInf \n");
    return;
  }
  for (i32 k = 0; k < nNets; ++k) {
    PST_MCNNNET net = static_cast<PST_MCNNNET>(nets[k]);
    if (net) mcReleaseNet(&net);
  }
  MMemFree(0, nets);
}
