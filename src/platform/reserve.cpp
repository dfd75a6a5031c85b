/*
 * Keeps one /dev/null descriptor, held exactly while reserve is not negative, so repeated takes
 * open no second one.
 */
#include "platform/reserve.h"

#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {
int reserve = -1;
}

bool reservedescriptor() {
  if (reserve < 0) reserve = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return reserve >= 0;
}

bool releasereserve() {
  if (reserve < 0) return false;
  ::close(reserve);
  reserve = -1;
  return true;
}

}  // namespace platform
