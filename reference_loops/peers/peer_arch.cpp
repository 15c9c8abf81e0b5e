// Architecture for the Faust peers: the generated class alone, on the minimal bases of
// peer_base.h, so the benchmark drives it with no audio driver around it.
#include "peer_base.h"

<<includeIntrinsic>>

<<includeclass>>
