// The last catch of every export: no exception leaves the library (the
// status it answers instead is VlStatus_OfCaughtException's).
#ifndef VORLUNE_API_EXPORT_GUARD_H
#define VORLUNE_API_EXPORT_GUARD_H

#include "common/vl_exception.h"
#include "platform/vl_types.h"

template <typename Body>
i32 ApiGuard(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return VlStatus_OfCaughtException();
  }
}

#endif
