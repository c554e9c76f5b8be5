// The Windows fiber services: kernel32's own, as Windows documents them.
#pragma once

#include "win32.h"
