/*
 * Copies ask the image for its own extent, then enqueue one transfer of the whole image from
 * offset zero. Pinning is gated by one process-wide atomic flag, read at each pin call.
 */
#include "platform/ocl_ext.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

namespace {
std::atomic<int> gPin{0};

// Origin and region of a whole image, in texels, rows and slices.
cl_int Region(cl_mem image, size_t region[3]) {
  cl_mem_object_type type = 0;
  cl_int st = clGetMemObjectInfo(image, CL_MEM_TYPE, sizeof type, &type, nullptr);
  size_t w = 0, h = 0, d = 0, a = 0;
  st |= clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof w, &w, nullptr);
  st |= clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof h, &h, nullptr);
  st |= clGetImageInfo(image, CL_IMAGE_DEPTH, sizeof d, &d, nullptr);
  st |= clGetImageInfo(image, CL_IMAGE_ARRAY_SIZE, sizeof a, &a, nullptr);
  if (st != CL_SUCCESS) return st;
  region[0] = w;
  // OpenCL reports 0 for a dimension the image lacks, but a copy region needs 1 there: a 640 by
  // 480 2D image gives {640, 480, 1}.
  region[1] = h ? h : 1;
  region[2] = type == CL_MEM_OBJECT_IMAGE2D_ARRAY ? a : (d ? d : 1);
  // A 1D array counts its layers in the second entry: width 256 with 10 layers gives {256, 10, 1}.
  if (type == CL_MEM_OBJECT_IMAGE1D_ARRAY) {
    region[1] = a;
    region[2] = 1;
  }
  return CL_SUCCESS;
}
}  // namespace

cl_int VlOclExt_ImagePitches(cl_mem image, size_t* rowPitch, size_t* slicePitch) {
  size_t r = 0, s = 0;
  cl_int st = clGetImageInfo(image, CL_IMAGE_ROW_PITCH, sizeof r, &r, nullptr);
  if (st == CL_SUCCESS) st = clGetImageInfo(image, CL_IMAGE_SLICE_PITCH, sizeof s, &s, nullptr);
  if (st != CL_SUCCESS) return st;
  // Written only once both queries succeed, so a failure leaves the caller's values alone; either
  // pointer may be null.
  if (rowPitch) *rowPitch = r;
  if (slicePitch) *slicePitch = s;
  return CL_SUCCESS;
}

cl_int VlOclExt_ImageToBuffer(cl_command_queue queue, cl_mem image, cl_mem buffer) {
  size_t region[3];
  const size_t origin[3] = {0, 0, 0};
  const cl_int st = Region(image, region);
  if (st != CL_SUCCESS) return st;
  return clEnqueueCopyImageToBuffer(queue, image, buffer, origin, region, 0, 0, nullptr, nullptr);
}

cl_int VlOclExt_BufferToImage(cl_command_queue queue, cl_mem buffer, cl_mem image) {
  size_t region[3];
  const size_t origin[3] = {0, 0, 0};
  const cl_int st = Region(image, region);
  if (st != CL_SUCCESS) return st;
  return clEnqueueCopyBufferToImage(queue, buffer, image, 0, origin, region, 0, nullptr, nullptr);
}

void VlOclExt_SetPinInitThread(int enabled) { gPin.store(enabled ? 1 : 0); }
int VlOclExt_PinInitThread(void) { return gPin.load(); }

int VlOclExt_PinCurrentThread(const int* cpus, int count) {
  if (!gPin.load() || !cpus) return -1;
  for (int k = 0; k < count; ++k) {
    // A cpu_set_t has no bit for numbers outside this range. With {-1, 5} the first entry is
    // skipped and 5 is tried.
    if (cpus[k] < 0 || cpus[k] >= CPU_SETSIZE) continue;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpus[k], &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) == 0) return cpus[k];
  }
  return -1;
}
