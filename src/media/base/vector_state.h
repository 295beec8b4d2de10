// The upper halves of the vector registers. A thread starts with its creator's register state,
// and some of the libraries the window loads (Qt's start-up among them) leave the upper 128 bits
// of the YMM registers in use without clearing them. Every SSE instruction a codec then runs
// waits on those stale bits, and each call into the VEX-coded libm functions (LAME calls pow
// thousands of times a second) pays a state transition: an MP3 encoding ran about 5 % slower
// in the program than in the ffmpeg tool for that alone. The media core's threads clear the
// state when they start.
#pragma once

// Clears the upper halves of the YMM registers (VZEROUPPER) where the processor and the system
// support AVX; does nothing elsewhere.
void ClearUpperVectorState();

// Whether the processor reports the upper halves of the YMM registers in use on this thread
// (XGETBV with ECX = 1, where the processor offers it); false where it cannot tell.
bool UpperVectorStateInUse();
