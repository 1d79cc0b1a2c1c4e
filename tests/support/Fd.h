// The tests' owned file descriptor: the service's own class, so that one
// piece of code owns descriptors.
#pragma once

#include "service/systemd/FileDescriptor.h"

namespace testsupport {

using TFd = service::TFileDescriptor;

} // namespace testsupport
