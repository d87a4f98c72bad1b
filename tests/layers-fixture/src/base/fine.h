// A file of the layer check's own test: base including itself and the system is fine.
#pragma once

#include <string>

#include "base/result.h"
