// The programs' one include on Windows: kernel32's fiber services.
#pragma once

#include <windows.h>
