#pragma once
// One descriptor kept in reserve for what must not fail when the process has used up
// its descriptors: saving the setup file at quit, and refusing a connection that would
// otherwise wait, and keep the console awake, until a descriptor is free.

namespace platform {

// Takes the reserve (again); false when no descriptor is free for it.
bool reservedescriptor();
// Gives the reserve back for one use; false when there is none to give.
bool releasereserve();

}  // namespace platform
