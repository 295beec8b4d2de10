// Test support: putting the upper halves of the YMM registers in use, as a library that leaves
// them so does.
#pragma once

#include "media/base/vector_state.h"

namespace vectortest {

// Whether this machine reports the state, so that a test can see it change.
inline bool CanObserve() {
#if defined(__x86_64__) || defined(__i386__)
  if (!__builtin_cpu_supports("avx"))
    return false;
  // Put the upper halves in use and look: a processor without XGETBV 1 reports nothing.
  __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
  const bool seen = UpperVectorStateInUse();
  ClearUpperVectorState();
  return seen;
#else
  return false;
#endif
}

// Sets every bit of YMM0 without a VZEROUPPER after it (the compiler does not look into the
// assembly, so it adds none). Call only where CanObserve() is true.
inline void DirtyUpperHalves() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("vpcmpeqd %%ymm0, %%ymm0, %%ymm0" ::: "xmm0");
#endif
}

}  // namespace vectortest
