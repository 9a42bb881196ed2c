/*
 * Blanks both work areas once, so that GetObjectName need only restore the reply bytes a call may
 * have changed.
 */
#include "netware/object_name.h"

namespace plenzor::netware {

ObjectNameAreas::ObjectNameAreas() {
  request.fill(kObjectNameBlank);
  reply.fill(kObjectNameBlank);
}

}  // namespace plenzor::netware
