/*
 * Turns system error codes into the plain message text for display.
 */
#include "base/result.h"

#include <cstring>

namespace kestova {

std::string error_text(const std::error_code& ec) { return ec.message(); }

std::string errno_text(int err) { return std::generic_category().message(err); }

}  // namespace kestova
