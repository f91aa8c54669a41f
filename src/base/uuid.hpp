#pragma once
// Fresh identifiers for what the program makes: runs, work folders, connections, tags,
// temporary files.
#include <string>

namespace kav {

// A random (version 4) UUID in lower-case text, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string new_uuid();

}  // namespace kav
