// The hooks through which a decode is followed: see decode_follow.h.
#include "imagefiles/decode_follow.h"

decode_followers follow_decode;
