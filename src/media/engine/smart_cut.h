// Cutting a copied picture stream at any picture without re-encoding all of it: the groups of
// pictures that lie wholly inside the part are copied as they are, the pictures from the part's
// start to the next key frame (and at its end, where reordering needs it) are re-encoded with
// the same codec, profile, level, size and pixel format (run/smart_cut.h does the cutting).
#pragma once

#include <string>

struct AVCodecParameters;

// Whether a copied picture stream of APar can be cut so: empty when it can, else why not (a
// line for the log; the stream is then re-encoded, or copied from the key frame before the
// start). A pure function of the parameters and of the encoders this build of the library has.
std::string SmartCutRefusal(const AVCodecParameters* APar);
