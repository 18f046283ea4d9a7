// Reference-counted growable array of the night registration.
//
// One header layout for every element type: the element pointer, the
// allocated block (the same address), a counter shared by every header that
// uses the block, the size and the capacity. Assign shares the block; only an
// operation that makes room gives an array private storage again. The
// counter is a plain integer: arrays that share storage are assigned,
// reserved and released by one thread at a time.
//
// Storage comes from the process heap through the memory layer, so the
// allocation-failure hook reaches it; nothing throws. Every operation that
// may allocate answers false (or -1) when the memory runs out and leaves the
// array as it was.
//
// Elements are plain data moved as bytes, except element types with a
// NightArrayTraits specialisation that says otherwise (arrays of arrays,
// matrices): their new slots are initialised, copies into a new block while
// the old one stays shared go through the type's Share, and the last release
// of a block releases each element. A block that is no longer shared is moved
// into the new one as bytes, so elements that own storage keep it.
#ifndef VORLUNE_NIGHT_REGISTRATION_NIGHT_ARRAY_H
#define VORLUNE_NIGHT_REGISTRATION_NIGHT_ARRAY_H

#include <cstring>
#include <new>

#include "platform/mmem.h"
#include "platform/vl_types.h"

template <typename T>
struct NightArray {
  T* pData;
  T* pBase;
  u32* pRefCount;
  i32 size;
  i32 capacity;
};

template <typename T>
inline NightArray<T> NightArray_Empty() {
  NightArray<T> a;
  std::memset(static_cast<void*>(&a), 0, sizeof(a));
  return a;
}

// Default traits: plain data, new slots zeroed.
template <typename T>
struct NightArrayTraits {
  static constexpr bool kCounted = false;  // block holds a leading element count
  static void InitSlot(T* e) { std::memset(static_cast<void*>(e), 0, sizeof(T)); }
  static bool Share(T* dst, const T* src) {
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(src), sizeof(T));
    return true;
  }
  static void ReleaseElem(T*) {}
};

namespace night_array_detail {

// Blocks of counted element types start with a 64-bit element count (16
// bytes keep the elements aligned).
constexpr size_t kCountBytes = 16;

template <typename T>
T* AllocBlock(i32 n) {
  const size_t head = NightArrayTraits<T>::kCounted ? kCountBytes : 0;
  if (n < 1) n = 1;
  u8* raw = static_cast<u8*>(MMemAlloc(0, head + sizeof(T) * static_cast<size_t>(n)));
  if (!raw) return nullptr;
  if (head) *reinterpret_cast<u64*>(raw) = static_cast<u64>(n);
  return reinterpret_cast<T*>(raw + head);
}

template <typename T>
void FreeBlock(T* block) {
  if (!block) return;
  const size_t head = NightArrayTraits<T>::kCounted ? kCountBytes : 0;
  MMemFree(0, reinterpret_cast<u8*>(block) - head);
}

template <typename T>
i32 Grown(i32 capacity) {
  return capacity < 2 ? 4 : 2 * capacity;
}

}  // namespace night_array_detail

// Drops the array's reference; the last one releases every element of the
// block (for counted types) and frees it. The header is empty afterwards.
template <typename T>
void NightArray_Release(NightArray<T>* a) {
  if (a->pRefCount) {
    if (--*a->pRefCount == 0) {
      if (NightArrayTraits<T>::kCounted) {
        const u64 n = *reinterpret_cast<u64*>(reinterpret_cast<u8*>(a->pBase) - night_array_detail::kCountBytes);
        for (u64 i = 0; i < n; ++i) NightArrayTraits<T>::ReleaseElem(a->pBase + i);
      }
      night_array_detail::FreeBlock(a->pBase);
      MMemFree(0, a->pRefCount);
    }
  }
  *a = NightArray_Empty<T>();
}

// Moves the array onto a new private block of `cap` (>= size) slots. The
// first `size` elements are carried over: as bytes when this header held the
// only reference (the old block is then freed without releasing them), else
// through the type's Share. false when memory runs out (nothing changed).
template <typename T>
bool NightArray_Rebase(NightArray<T>* a, i32 cap) {
  using Tr = NightArrayTraits<T>;
  if (cap < a->size) cap = a->size;
  T* block = night_array_detail::AllocBlock<T>(cap);
  if (!block) return false;
  u32* counter = static_cast<u32*>(MMemAlloc(0, sizeof(u32)));
  if (!counter) {
    night_array_detail::FreeBlock(block);
    return false;
  }
  *counter = 1;
  for (i32 i = 0; i < (cap < 1 ? 1 : cap); ++i) Tr::InitSlot(block + i);
  const bool sole = !a->pRefCount || *a->pRefCount == 1;
  if (sole) {
    if (a->size > 0) std::memcpy(static_cast<void*>(block), static_cast<const void*>(a->pData), sizeof(T) * a->size);
    if (a->pRefCount) {
      if (Tr::kCounted) {
        const u64 n = *reinterpret_cast<u64*>(reinterpret_cast<u8*>(a->pBase) - night_array_detail::kCountBytes);
        for (u64 i = static_cast<u64>(a->size); i < n; ++i) Tr::ReleaseElem(a->pBase + i);
      }
      night_array_detail::FreeBlock(a->pBase);
      MMemFree(0, a->pRefCount);
    }
  } else {
    for (i32 i = 0; i < a->size; ++i) {
      if (!Tr::Share(block + i, a->pData + i)) {
        for (i32 k = 0; k < i; ++k) Tr::ReleaseElem(block + k);
        night_array_detail::FreeBlock(block);
        MMemFree(0, counter);
        return false;
      }
    }
    --*a->pRefCount;
  }
  a->pData = a->pBase = block;
  a->pRefCount = counter;
  a->capacity = cap;
  return true;
}

template <typename T>
bool NightArray_Reserve(NightArray<T>* a, i32 n) {
  const bool shared = a->pRefCount && *a->pRefCount != 1;
  if (!shared && a->capacity >= n) return true;
  return NightArray_Rebase(a, n > a->size ? n : a->size);
}

// Sets the size to n; new slots take the type's initial value.
template <typename T>
bool NightArray_Resize(NightArray<T>* a, i32 n) {
  if (n < 0) n = 0;
  const bool shared = a->pRefCount && *a->pRefCount != 1;
  if (!shared && a->size == n) return true;
  if (n > a->capacity) {
    const i32 grown = night_array_detail::Grown<T>(a->capacity);
    if (!NightArray_Reserve(a, n > grown ? n : grown)) return false;
  }
  // Slots past the size of a private block may still hold elements of an
  // earlier, larger size: they are released before they are reset.
  const bool sole = a->pRefCount && *a->pRefCount == 1;
  for (i32 i = a->size; i < n; ++i) {
    if (sole) NightArrayTraits<T>::ReleaseElem(a->pData + i);
    NightArrayTraits<T>::InitSlot(a->pData + i);
  }
  a->size = n;
  return true;
}

template <typename T>
bool NightArray_PushBack(NightArray<T>* a, const T& v) {
  if (a->size == a->capacity && !NightArray_Reserve(a, night_array_detail::Grown<T>(a->capacity))) return false;
  if (!NightArrayTraits<T>::Share(a->pData + a->size, &v)) return false;
  ++a->size;
  return true;
}

template <typename T>
void NightArray_Clear(NightArray<T>* a) {
  a->size = 0;
}

// Inserts [first, last) before position pos (0..size); returns pos, or -1
// when memory runs out (nothing changed). The range must not lie in a's own
// storage.
template <typename T>
i32 NightArray_InsertRange(NightArray<T>* a, i32 pos, const T* first, const T* last) {
  const i32 k = static_cast<i32>(last - first);
  if (k <= 0) return pos;
  if (pos < 0) pos = 0;
  if (pos > a->size) pos = a->size;
  const bool shared = a->pRefCount && *a->pRefCount != 1;
  if (!a->pRefCount || shared || a->capacity <= a->size + k) {
    const i32 grown = night_array_detail::Grown<T>(a->capacity);
    if (!NightArray_Rebase(a, grown > a->size + k ? grown : a->size + k)) return -1;
  }
  std::memmove(static_cast<void*>(a->pData + pos + k), static_cast<const void*>(a->pData + pos),
               sizeof(T) * static_cast<size_t>(a->size - pos));
  for (i32 i = 0; i < k; ++i) {
    if (!NightArrayTraits<T>::Share(a->pData + pos + i, first + i)) {
      // Undo: close the gap again over the elements already shared.
      for (i32 j = 0; j < i; ++j) NightArrayTraits<T>::ReleaseElem(a->pData + pos + j);
      std::memmove(static_cast<void*>(a->pData + pos), static_cast<const void*>(a->pData + pos + k),
                   sizeof(T) * static_cast<size_t>(a->size - pos));
      for (i32 j = a->size; j < a->size + k; ++j) NightArrayTraits<T>::InitSlot(a->pData + j);
      return -1;
    }
  }
  a->size += k;
  return pos;
}

// Makes dst share src's storage (or, for a source without storage, a copy of
// its elements). false when memory runs out (dst is then empty).
template <typename T>
bool NightArray_Assign(NightArray<T>* dst, const NightArray<T>* src) {
  if (dst == src) return true;
  if (src->pRefCount) ++*src->pRefCount;
  NightArray_Release(dst);
  if (src->pRefCount) {
    *dst = *src;
    return true;
  }
  if (!NightArray_Resize(dst, src->size)) return false;
  for (i32 i = 0; i < src->size; ++i) {
    NightArrayTraits<T>::ReleaseElem(dst->pData + i);
    if (!NightArrayTraits<T>::Share(dst->pData + i, src->pData + i)) return false;
  }
  return true;
}

// Arrays of arrays: elements move by assignment and are released one by one.
template <typename U>
struct NightArrayTraits<NightArray<U>> {
  static constexpr bool kCounted = true;
  static void InitSlot(NightArray<U>* e) { *e = NightArray_Empty<U>(); }
  static bool Share(NightArray<U>* dst, const NightArray<U>* src) {
    *dst = NightArray_Empty<U>();
    return NightArray_Assign(dst, src);
  }
  static void ReleaseElem(NightArray<U>* e) { NightArray_Release(e); }
};

// ---- Element types of the registration.

typedef struct NightPoint2f {
  f32 x;
  f32 y;
} NightPoint2f;

typedef struct NightPoint2d {
  f64 x;
  f64 y;
} NightPoint2d;

// A corner: FAST gives size 7, angle -1, its score as response, octave 0,
// class -1.
typedef struct NightKeyPoint {
  f32 x;
  f32 y;
  f32 size;
  f32 angle;
  f32 response;
  i32 octave;
  i32 classId;
} NightKeyPoint;

typedef struct MatchRec {
  i32 queryIdx;
  i32 trainIdx;
  i32 imgIdx;
  f32 distance;
} MatchRec;

template <>
struct NightArrayTraits<NightKeyPoint> {
  static constexpr bool kCounted = false;
  static void InitSlot(NightKeyPoint* e) { *e = NightKeyPoint{0, 0, 0, -1, 0, 0, -1}; }
  static bool Share(NightKeyPoint* d, const NightKeyPoint* s) {
    *d = *s;
    return true;
  }
  static void ReleaseElem(NightKeyPoint*) {}
};

template <>
struct NightArrayTraits<MatchRec> {
  static constexpr bool kCounted = false;
  static void InitSlot(MatchRec* e) { *e = MatchRec{-1, -1, -1, 3.4028235e38f}; }
  static bool Share(MatchRec* d, const MatchRec* s) {
    *d = *s;
    return true;
  }
  static void ReleaseElem(MatchRec*) {}
};

typedef NightArray<NightPoint2f> NightPointList;
typedef NightArray<NightKeyPoint> NightKeyPointList;

// ---- The instances the registration names.
inline bool NightArray_ReservePoints(NightArray<NightPoint2f>* a, i32 n) { return NightArray_Reserve(a, n); }
inline bool NightArray_AssignPoints(NightArray<NightPoint2f>* d, const NightArray<NightPoint2f>* s) {
  return NightArray_Assign(d, s);
}
inline i32 NightArray_InsertPoints(NightArray<NightPoint2f>* a, i32 pos, const NightPoint2f* f, const NightPoint2f* l) {
  return NightArray_InsertRange(a, pos, f, l);
}
inline bool NightArray_ReservePointRows(NightArray<NightArray<NightPoint2f>>* a, i32 n) {
  return NightArray_Reserve(a, n);
}
// Releases every list's storage and sets the count to 0.
inline void NightArray_ClearPointRows(NightArray<NightArray<NightPoint2f>>* a) {
  for (i32 i = 0; i < a->size; ++i) NightArray_Release(a->pData + i);
  a->size = 0;
}
inline void NightArray_ReleasePointRows(NightArray<NightArray<NightPoint2f>>* a) { NightArray_Release(a); }
inline bool NightArray_ReserveInt(NightArray<i32>* a, i32 n) { return NightArray_Reserve(a, n); }
inline bool NightArray_ReserveIndexRows(NightArray<NightArray<i32>>* a, i32 n) { return NightArray_Reserve(a, n); }
inline bool NightArray_AssignIndices(NightArray<i32>* d, const NightArray<i32>* s) { return NightArray_Assign(d, s); }
inline void NightArray_ReleaseIndexRows(NightArray<NightArray<i32>>* a) { NightArray_Release(a); }
inline bool NightArray_ReserveDoubles(NightArray<f64>* a, i32 n) { return NightArray_Reserve(a, n); }
inline i32 NightArray_InsertDoubles(NightArray<f64>* a, i32 pos, const f64* f, const f64* l) {
  return NightArray_InsertRange(a, pos, f, l);
}
inline bool NightArray_ReserveBytes(NightArray<u8>* a, i32 n) { return NightArray_Reserve(a, n); }
inline bool NightArray_ReserveFloats(NightArray<f32>* a, i32 n) { return NightArray_Reserve(a, n); }
inline bool NightArray_ReserveShorts(NightArray<u16>* a, i32 n) { return NightArray_Reserve(a, n); }
inline bool NightArray_ReserveKeyPoints(NightArray<NightKeyPoint>* a, i32 n) { return NightArray_Reserve(a, n); }
inline i32 NightArray_InsertKeyPoints(NightArray<NightKeyPoint>* a, i32 pos, const NightKeyPoint* f,
                                      const NightKeyPoint* l) {
  return NightArray_InsertRange(a, pos, f, l);
}
inline bool NightArray_AssignKeyPoints(NightArray<NightKeyPoint>* d, const NightArray<NightKeyPoint>* s) {
  return NightArray_Assign(d, s);
}
inline bool NightArray_ReserveKeyPointRows(NightArray<NightArray<NightKeyPoint>>* a, i32 n) {
  return NightArray_Reserve(a, n);
}
inline void NightArray_ReleaseKeyPointRows(NightArray<NightArray<NightKeyPoint>>* a) { NightArray_Release(a); }

// Scoped owner of an array header: releases it at scope end.
template <typename T>
class NightArrayHolder {
 public:
  NightArrayHolder() : a_(NightArray_Empty<T>()) {}
  ~NightArrayHolder() { NightArray_Release(&a_); }
  NightArrayHolder(const NightArrayHolder&) = delete;
  NightArrayHolder& operator=(const NightArrayHolder&) = delete;
  NightArray<T>* operator->() { return &a_; }
  NightArray<T>* get() { return &a_; }
  const NightArray<T>* get() const { return &a_; }
  T& operator[](i32 i) { return a_.pData[i]; }
  const T& operator[](i32 i) const { return a_.pData[i]; }
  i32 size() const { return a_.size; }

 private:
  NightArray<T> a_;
};

#endif
