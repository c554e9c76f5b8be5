// The programs' one include on Linux: the fiber layer's services, under their Windows names.
#pragma once

#include "fiber_services.h"
