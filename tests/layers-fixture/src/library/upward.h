// A file of the layer check's own test: the library reaching up to the app must be refused.
#pragma once

#include "app/setup.h"
#include "base/result.h"
#include "library/roots.h"
