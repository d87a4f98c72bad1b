// Identifiers: random (version 4) UUIDs in lowercase text form. Safe from any thread.
#pragma once

#include <string>

namespace kestova {

// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with lowercase hex digits and y in 8..b.
std::string new_uuid_v4();

}  // namespace kestova
