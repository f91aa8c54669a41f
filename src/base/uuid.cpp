/*
 * Gets random UUIDs as text from libuuid.
 */
#include "base/uuid.hpp"

#include <uuid/uuid.h>

namespace kav {

std::string new_uuid() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace kav
