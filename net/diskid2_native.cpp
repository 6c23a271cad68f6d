// Native stand-in: a test machine has no disk to query and no adapter list, so the
// identity is the one of a machine where neither answers.
#include "net/diskid2.h"

uint64_t computeMachineIdentity() {
  diskIdentity = DiskIdentity{};
  return combineMachineIdentity(diskIdentity, 0);
}
