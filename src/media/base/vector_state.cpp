/*
 * Implements the vector-state calls on x86 with compiler builtins and inline XGETBV, and other
 * architectures get empty versions. Each CPU feature check runs once and is cached in a function
 * static. Only ZeroUpper is compiled for AVX, so no AVX instruction runs unless HasAvx says so.
 */
#include "media/base/vector_state.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>

namespace {

bool HasAvx() {
  static const bool avx = __builtin_cpu_supports("avx");
  return avx;
}

// XGETBV with ECX = 1 (the state components in use) needs CPUID.(EAX=0DH,ECX=1):EAX bit 2.
bool HasXinUse() {
  static const bool xinuse = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!HasAvx() || !__get_cpuid_count(0x0D, 1, &a, &b, &c, &d))
      return false;
    return (a & (1u << 2)) != 0;
  }();
  return xinuse;
}

__attribute__((target("avx"))) void ZeroUpper() { _mm256_zeroupper(); }

}  // namespace

void ClearUpperVectorState() {
  if (HasAvx())
    ZeroUpper();
}

bool UpperVectorStateInUse() {
  if (!HasXinUse())
    return false;
  unsigned lo = 0, hi = 0;
  // The result is read only after HasXinUse has confirmed that this XGETBV form exists.
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(1));
  return (lo & (1u << 2)) != 0;  // bit 2: the upper halves of YMM0-15
}

#else

void ClearUpperVectorState() {}
bool UpperVectorStateInUse() { return false; }

#endif
