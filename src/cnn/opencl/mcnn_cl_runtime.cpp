// The shared OpenCL state: device selection, programs built from the
// embedded sources, and the checked buffer, image and release wrappers.
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "cnn/opencl/mcnn_cl.h"
#include "platform/android_log.h"
#include "platform/mmem.h"

// mcClBuildProgram puts these two strings ahead of every kernel source, types first, so kernel
// bodies can use what they declare.
extern const char* const kMcnnClTypes;
extern const char* const kMcnnClCommon;

ST_CLINFO* gpstCLInfo = nullptr;

namespace {

void LabelErr(const char* label, cl_int e) { MCNN_CL_LOG("CL Err:Func-%s failed! Error-%d \n", label, e); }

// Asks for the length of the extension list first, then fetches the list into a temporary buffer.
// A failed query or allocation counts as "not supported".
bool HasExtension(cl_device_id d, const char* ext) {
  size_t n = 0;
  if (clGetDeviceInfo(d, CL_DEVICE_EXTENSIONS, 0, nullptr, &n) != CL_SUCCESS || n == 0) return false;
  char* s = static_cast<char*>(MMemAlloc(0, n + 1));
  if (!s) return false;
  bool has = false;
  if (clGetDeviceInfo(d, CL_DEVICE_EXTENSIONS, n, s, nullptr) == CL_SUCCESS) {
    s[n] = 0;
    has = std::strstr(s, ext) != nullptr;
  }
  MMemFree(0, s);
  return has;
}

// Takes the first device of `type` on the platform; 0 devices leave *dev null.
cl_int FirstDevice(cl_platform_id p, cl_device_type type, cl_device_id* dev) {
  cl_uint n = 0;
  cl_int e = clGetDeviceIDs(p, type, 0, nullptr, &n);
  // Success with zero devices becomes an error code, so mcOpenCLInit needs just one test to fall
  // back to another device type.
  if (e != CL_SUCCESS || n == 0) return e == CL_SUCCESS ? CL_DEVICE_NOT_FOUND : e;
  return clGetDeviceIDs(p, type, 1, dev, nullptr);
}

// Pasted after each copy of a body so that the next slot's prefix can define the same macros with
// other values. A macro newly used in prefixes has to be added here too.
const char kUndef[] =
    "#undef KNAME\n#undef KH\n#undef KW\n#undef SH\n#undef SW\n#undef DH\n#undef DW\n#undef POOL_MAX\n"
    "#undef MEANNORM_NAME\n#undef MEANNORM_MEAN\n#undef MEANNORM_NORM\n";

bool Eligible(const McnnClProgEntry& en, int half) {
  return en.prefix && en.body && std::strlen(half ? en.presenceHalf : en.presence) >= 4;
}

}  // namespace

// Builds every program of one precision. The slots of one kernel family
// (one body, specialised by each slot's macros) share one program holding all
// the family's kernels: each slot keeps its own reference (released per slot)
// and its own kernel, so the table's indexing is unchanged while the device
// compiler runs once per family.
static u32 BuildAll(ST_CLINFO* s, int half) {
  const McnnClProgEntry* t = mcClProgramTable();
  McnnClProgSlot* slots = half ? s->astHalf : s->astFloat;
  for (int i = 0; i < MCNN_CL_SLOTS; ++i) {
    const McnnClProgEntry& en = t[i];
    // A slot that already has a program was filled as a member of an earlier slot's family.
    if (!Eligible(en, half) || slots[i].program) continue;
    // Starts at 1 for the final terminator. The loop adds a prefix, a body and the undef block per
    // member, an upper bound because bodies without macros are pasted less often. Families are
    // matched by the body's address, not by its text.
    size_t len = 1;
    for (int j = i; j < MCNN_CL_SLOTS; ++j)
      if (Eligible(t[j], half) && t[j].body == en.body) len += std::strlen(t[j].prefix) + std::strlen(en.body) + sizeof kUndef;
    char* src = static_cast<char*>(MMemAlloc(0, len));
    if (!src) return MCNN_CL_ERR_NO_MEMORY;
    size_t at = 0;
    for (int j = i; j < MCNN_CL_SLOTS; ++j) {
      if (!Eligible(t[j], half) || t[j].body != en.body) continue;
      const bool specialised = t[j].prefix[0] != 0;
      // With an empty prefix a second copy would define the same kernels again. Three slots
      // sharing a body and having no macros thus give one copy, from which each takes its kernel
      // by name.
      if (!specialised && at != 0) continue;  // one copy of a body without macros
      for (const char* part : {t[j].prefix, en.body, static_cast<const char*>(kUndef)}) {
        const size_t n = std::strlen(part);
        std::memcpy(src + at, part, n);
        at += n;
      }
    }
    src[at] = 0;
    const u32 st = mcClBuildProgram(s->device, s->context, nullptr, src, static_cast<i32>(at), &slots[i], half);
    // OpenCL keeps its own copy of the source, so the text can go whether or not the build worked.
    MMemFree(0, src);
    if (st != 0) {
      if (half)
        MCNN_CL_LOG("Get Program ERR! Layer:%d Knl:%d %p \n", i / MCNN_CL_GROUP_SLOTS, i % MCNN_CL_GROUP_SLOTS,
                    static_cast<const void*>(en.body));
      else
        MCNN_CL_LOG("Get Program ERR! Layer:%d Knl:%d \n", i / MCNN_CL_GROUP_SLOTS, i % MCNN_CL_GROUP_SLOTS);
      return st;
    }
    for (int j = i; j < MCNN_CL_SLOTS; ++j) {
      if (!Eligible(t[j], half) || t[j].body != en.body) continue;
      if (j != i) {
        // mcOpenCLRelease releases the program once per slot, so each extra slot needs its own
        // reference: a family of three holds 1 + 2 = 3.
        clRetainProgram(slots[i].program);
        slots[j].program = slots[i].program;
      }
      cl_int e = CL_SUCCESS;
      slots[j].kernel = clCreateKernel(slots[j].program, t[j].name, &e);
      if (e != CL_SUCCESS) {
        LabelErr("clCreateKernel", e);
        MCNN_CL_LOG("Get Kernel ERR! Layer:%d Knl:%d \n", j / MCNN_CL_GROUP_SLOTS, j % MCNN_CL_GROUP_SLOTS);
        return static_cast<u32>(e);
      }
    }
  }
  return 0;
}

// Compiles the two common strings and the source as one program. If the build fails, the program
// stays in the slot, where mcOpenCLRelease will find it.
u32 mcClBuildProgram(cl_device_id device, cl_context context, u32* size, const char* source, i32 length,
                     McnnClProgSlot* slot, i32 useHalf) {
  const char* srcs[3] = {kMcnnClTypes, kMcnnClCommon, source};
  // A length of 0 or less is passed as 0, which tells OpenCL to read that string up to its
  // terminator.
  size_t lens[3] = {std::strlen(kMcnnClTypes), std::strlen(kMcnnClCommon), static_cast<size_t>(length > 0 ? length : 0)};
  cl_int e = CL_SUCCESS;
  slot->program = clCreateProgramWithSource(context, 3, srcs, lens, &e);
  if (e != CL_SUCCESS || !slot->program) {
    LabelErr("clCreateProgramWithSource", e);
    return static_cast<u32>(e != CL_SUCCESS ? e : CL_INVALID_PROGRAM);
  }
  if (size) *size = static_cast<u32>(lens[0] + lens[1] + lens[2]);
  e = clBuildProgram(slot->program, 1, &device, useHalf ? kMcnnClHalfOptions : kMcnnClFloatOptions, nullptr, nullptr);
  if (e != CL_SUCCESS) {
    LabelErr("clBuildProgram", e);
    char log[2048] = {0};
    clGetProgramBuildInfo(slot->program, device, CL_PROGRAM_BUILD_LOG, sizeof log - 1, log, nullptr);
    MCNN_CL_LOG("%s\n", log);
  }
  return static_cast<u32>(e);
}

// Each step needs the one before: device, context, queue, then programs. A failure returns at once
// and keeps the handles made so far, which mcOpenCLRelease can drop.
u32 mcOpenCLInit(ST_CLINFO* s) {
  static const int kCpus[3] = {4, 5, 6};
  VlOclExt_PinCurrentThread(kCpus, 3);
  cl_uint np = 0;
  cl_int e = clGetPlatformIDs(0, nullptr, &np);
  if (e != CL_SUCCESS) {
    LabelErr("clGetPlatformIDs", e);
    MCNN_CL_LOG("No platform.\n");
    MCNN_CL_LOG("Get PlatForm ID ERR!\n");
    return static_cast<u32>(e);
  }
  if (np >= 1) {
    e = clGetPlatformIDs(1, &s->platform, nullptr);
    if (e != CL_SUCCESS) {
      LabelErr("clGetPlatformIDs", e);
      MCNN_CL_LOG("Get PlatForm ID ERR!\n");
      return static_cast<u32>(e);
    }
  } else {
    MCNN_CL_LOG("No platform.\n");
  }
  // A GPU when there is one, else any device of the platform.
  e = FirstDevice(s->platform, CL_DEVICE_TYPE_GPU, &s->device);
  if (e != CL_SUCCESS) {
    MCNN_CL_LOG("No GPU.\n");
    e = FirstDevice(s->platform, CL_DEVICE_TYPE_ALL, &s->device);
  }
  if (e != CL_SUCCESS) {
    LabelErr("clGetDeviceIDs", e);
    MCNN_CL_LOG("Get Device ID ERR!\n");
    return static_cast<u32>(e);
  }
  s->context = clCreateContext(nullptr, 1, &s->device, nullptr, nullptr, &e);
  if (e != CL_SUCCESS) {
    LabelErr("clCreateContext", e);
    MCNN_CL_LOG("Get Context ERR!\n");
    return static_cast<u32>(e);
  }
  // Without the out-of-order flag, commands run in the order they are queued. Profiling lets times
  // be read from their events.
  s->queue = clCreateCommandQueue(s->context, s->device, CL_QUEUE_PROFILING_ENABLE, &e);
  if (e != CL_SUCCESS) {
    LabelErr("clCreateCommandQueue", e);
    MCNN_CL_LOG("Get CommandQueue ERR!\n");
    return static_cast<u32>(e);
  }
  // No page-size query on a portable driver: the field stays 0.
  s->iPageSize = 0;
  s->iFlushCnt = 0;
  s->iHasFp16 = HasExtension(s->device, "cl_khr_fp16") ? 1u : 0u;
  u32 st = BuildAll(s, 0);
  if (st != 0) return st;
  // Half programs need cl_khr_fp16; without it half precision is refused at
  // net creation and initialisation still succeeds.
  if (s->iHasFp16 && (st = BuildAll(s, 1)) != 0) return st;
  return 0;
}

// Handles are cleared as they are released, so null fields are skipped and a second call finds
// nothing to do. Kernel and program errors are just logged, while a queue or context error ends
// the function with its code.
u32 mcOpenCLRelease(ST_CLINFO* s) {
  if (!s) return 0;
  for (int half = 0; half < 2; ++half)
    for (int i = 0; i < MCNN_CL_SLOTS; ++i) {
      McnnClProgSlot* slot = half ? &s->astHalf[i] : &s->astFloat[i];
      if (slot->kernel) {
        const cl_int e = clReleaseKernel(slot->kernel);
        if (e != CL_SUCCESS) {
          LabelErr("mcReleaseKernel", e);
          MCNN_CL_LOG("mcReleaseKernel ERR: %x \n", e);
        }
        slot->kernel = nullptr;
      }
      if (slot->program) {
        const cl_int e = clReleaseProgram(slot->program);
        if (e != CL_SUCCESS) {
          LabelErr("clReleaseProgram", e);
          MCNN_CL_LOG("mcReleaseProgram ERR: %x \n", e);
        }
        slot->program = nullptr;
      }
    }
  cl_int e = CL_SUCCESS;
  if (s->queue) {
    // Waits for queued work to end before the objects it uses go away.
    clFinish(s->queue);
    e = clReleaseCommandQueue(s->queue);
    s->queue = nullptr;
    if (e != CL_SUCCESS) {
      LabelErr("clReleaseCommandQueue", e);
      MCNN_CL_LOG("mcReleaseCommandQueue ERR: %x \n", e);
      return static_cast<u32>(e);
    }
  }
  if (s->context) {
    e = clReleaseContext(s->context);
    s->context = nullptr;
    if (e != CL_SUCCESS) {
      LabelErr("clReleaseContext", e);
      MCNN_CL_LOG("mcReleaseContext ERR: %x \n", e);
      return static_cast<u32>(e);
    }
  }
  if (s->device) {
    e = clReleaseDevice(s->device);
    s->device = nullptr;
    if (e != CL_SUCCESS) {
      LabelErr("clReleaseDevice", e);
      MCNN_CL_LOG("mcReleaseDevice ERR: %x \n", e);
    }
  }
  return static_cast<u32>(e);
}

// OpenCL refuses a buffer of size 0, so an empty request gets 4 bytes.
u32 mcClCreateBuf(const ST_CLINFO* s, cl_mem* mem, i32 bytes) {
  cl_int e = CL_SUCCESS;
  *mem = clCreateBuffer(s->context, CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, static_cast<size_t>(bytes > 0 ? bytes : 4),
                        nullptr, &e);
  if (e != CL_SUCCESS) LabelErr("mcClCreateBuf(gpu buffer)", e);
  return static_cast<u32>(e);
}

// The write blocks until src has been read, which is why mcCreateCLVec may free its temporary
// arrays right afterwards.
u32 mcClWriteBuf(const ST_CLINFO* s, cl_mem mem, i32 bytes, const void* src) {
  const cl_int e = clEnqueueWriteBuffer(s->queue, mem, CL_TRUE, 0, static_cast<size_t>(bytes), src, 0, nullptr, nullptr);
  if (e != CL_SUCCESS) LabelErr("mcClWriteBuf(gpu buffer)", e);
  return static_cast<u32>(e);
}

u32 mcClCreate2DImg(const ST_CLINFO* s, i32 height, i32 valuesPerRow, cl_mem* mem) {
  cl_image_format f{CL_RGBA, s->iUseHalf ? static_cast<cl_channel_type>(CL_HALF_FLOAT) : static_cast<cl_channel_type>(CL_FLOAT)};
  cl_image_desc d{};
  d.image_type = CL_MEM_OBJECT_IMAGE2D;
  // One RGBA texel holds four values and the division rounds down, so callers pass a padded row:
  // 12 values make 3 texels, but 10 make just 2.
  d.image_width = static_cast<size_t>(valuesPerRow / 4 > 0 ? valuesPerRow / 4 : 1);
  d.image_height = static_cast<size_t>(height > 0 ? height : 1);
  cl_int e = CL_SUCCESS;
  *mem = clCreateImage(s->context, CL_MEM_READ_ONLY | CL_MEM_ALLOC_HOST_PTR, &f, &d, nullptr, &e);
  if (e != CL_SUCCESS) LabelErr("mcClCreate2DImg(gpu img)", e);
  return static_cast<u32>(e);
}

// Creates a vector of n values, converted to half when iUseHalf is set; a null src means zeros.
// v->buf is overwritten without being released, so v must not own a buffer yet. After a later
// failure the new buffer stays in v->buf for the caller to release.
u32 mcCreateCLVec(const ST_CLINFO* s, const float* src, u32 n, McnnClVec* v) {
  // Four bytes per value are reserved in both precisions: three half values fill 6 of 12 bytes.
  const i32 bytes = static_cast<i32>(4 * (n ? n : 1));
  u32 st = mcClCreateBuf(s, &v->buf, bytes);
  if (st != 0) return st;
  float* tmp = nullptr;
  if (!src) {
    tmp = static_cast<float*>(MMemAlloc(0, static_cast<size_t>(bytes)));
    if (!tmp) {
      MCNN_CL_LOG("Malloc Buf Err\n");
      return MCNN_CL_ERR_WEIGHTS;
    }
    std::memset(tmp, 0, static_cast<size_t>(bytes));
    src = tmp;
  }
  if (!s->iUseHalf) {
    st = mcClWriteBuf(s, v->buf, static_cast<i32>(4 * n), src);
  } else {
    u16* h = static_cast<u16*>(MMemAlloc(0, 2 * (n ? n : 1)));
    if (!h) {
      st = MCNN_CL_ERR_WEIGHTS;
    } else {
      mcFloat2HalfHost(h, src, static_cast<i32>(2 * n));
      st = mcClWriteBuf(s, v->buf, static_cast<i32>(2 * n), h);
      MMemFree(0, h);
    }
  }
  if (tmp) MMemFree(0, tmp);
  // An empty vector has nothing to upload, so a driver that rejects a 0-byte write does not make
  // it fail.
  if (st != 0 && n) {
    MCNN_CL_LOG("mcClWriteToGPUBuf Err: %x \n", st);
    return st;
  }
  v->iVectLenth = static_cast<i32>(n);
  return 0;
}

// Null is accepted. The caller's handle is not cleared, so it must not be used or released again.
void mcClReleaseMem(cl_mem mem) {
  if (!mem) return;
  const cl_int e = clReleaseMemObject(mem);
  if (e != CL_SUCCESS) LabelErr("clReleaseMemObject", e);
}

void mcClReleaseEvent(cl_event ev) {
  if (!ev) return;
  const cl_int e = clReleaseEvent(ev);
  if (e != CL_SUCCESS) LabelErr("clReleaseEvent", e);
}

// Rounds to the nearest half, ties to even. The length is the destination size in bytes, so n
// values need 2 * n.
void mcFloat2HalfHost(u16* dst, const float* src, i32 dstBytes) {
  if (dstBytes < 2) return;
  const i32 n = dstBytes / 2;
  for (i32 i = 0; i < n; ++i) {
    u32 b;
    std::memcpy(&b, &src[i], 4);
    const u16 sign = static_cast<u16>((b >> 16) & 0x8000u);
    const u32 mag = b & 0x7FFFFFFFu;
    // Every NaN becomes the same positive pattern; its sign and payload are lost.
    if (mag > 0x7F800000u) {
      dst[i] = 0x7FFF;
      continue;
    }
    // From 65520 up, halfway between the largest half 65504 and 65536, the result is a signed
    // infinity.
    if (mag > 0x477FEFFFu) {
      dst[i] = static_cast<u16>(sign | 0x7C00u);
      continue;
    }
    if (mag <= 0x33000000u) {  // 2^-25 and below
      dst[i] = sign;
      continue;
    }
    const i32 exp = static_cast<i32>(mag >> 23) - 127;
    u32 mant = (mag & 0x7FFFFFu) | 0x800000u;
    u32 h;
    if (exp < -14) {
      // Subnormal half: value = mant x 2^(exp - 23), unit 2^-24.
      const i32 shift = -exp - 14 + 13;
      const u32 q = mant >> shift, rem = mant & ((1u << shift) - 1u), half = 1u << (shift - 1);
      h = q + ((rem > half || (rem == half && (q & 1u))) ? 1u : 0u);
    } else {
      // Rebiases the exponent and keeps the top 10 mantissa bits, so 1.0 gives 0x3C00. Rounding up
      // may carry into the exponent, which is right: 0x3FFF + 1 = 0x4000, or 2.0.
      const u32 q = ((static_cast<u32>(exp + 15)) << 10) | ((mant >> 13) & 0x3FFu);
      const u32 rem = mant & 0x1FFFu;
      h = q + ((rem > 0x1000u || (rem == 0x1000u && (q & 1u))) ? 1u : 0u);
    }
    dst[i] = static_cast<u16>(sign | h);
  }
}

// Exact for finite values, since each half fits in a float.
float mcHalf2FloatHost(u16 h) {
  const u32 sign = (static_cast<u32>(h) & 0x8000u) << 16;
  const u32 exp = (h >> 10) & 0x1Fu, mant = h & 0x3FFu;
  u32 b;
  if (exp == 0) {
    if (mant == 0) {
      b = sign;
    } else {
      // A subnormal half counts units of 2^-24, and 16777216 is 2^24.
      float v = static_cast<float>(mant) * (1.0f / 16777216.0f);
      std::memcpy(&b, &v, 4);
      b |= sign;
    }
  } else if (exp == 31) {
    b = sign | 0x7F800000u | (mant << 13);
  } else {
    // 112 is the difference of the biases, 127 - 15: for 0x3C00 the exponent 15 becomes 127,
    // giving 1.0.
    b = sign | ((exp + 112u) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

void* mcAlignedMalloc(size_t size) {
  // Keeps size + 24 from wrapping around.
  if (size > (SIZE_MAX >> 1)) return nullptr;
  u8* raw = static_cast<u8*>(MMemAlloc(0, size + 24));
  if (!raw) return nullptr;
  // Rounds up to a multiple of 16 with at least 8 bytes free in front for the raw pointer. The
  // offset is 8 to 23, so 24 extra bytes suffice: 0x1009 gives 0x1020.
  const uintptr_t a = (reinterpret_cast<uintptr_t>(raw) + 8 + 15) & ~static_cast<uintptr_t>(15);
  u8* p = reinterpret_cast<u8*>(a);
  std::memcpy(p - 8, &raw, sizeof raw);
  return p;
}

// Accepts null or a pointer from mcAlignedMalloc, since it reads the raw address stored in the 8
// bytes before p.
void mcAlignedFree(void* p) {
  if (!p) return;
  u8* raw;
  std::memcpy(&raw, static_cast<u8*>(p) - 8, sizeof raw);
  MMemFree(0, raw);
}
