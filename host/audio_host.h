// The host audio mixer lives in host/audio/; this name stays for code that still includes it.
#pragma once

#include "host/audio/audio_host.h"
