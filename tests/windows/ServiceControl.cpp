// Sends a service the controls that Wine's sc lacks, for the service tests:
//   ServiceControl.exe NAME pause|continue|state
// prints the service's state after the control (RUNNING, PAUSED, ...) and
// exits 0, or prints why not and exits 1.
//   ServiceControl.exe hold
// waits until it is killed: Wine ends its services when the last program in
// the prefix that is not a service has ended.
#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

const char* StateName(DWORD state) {
  switch (state) {
  case SERVICE_STOPPED:
    return "STOPPED";
  case SERVICE_START_PENDING:
    return "START_PENDING";
  case SERVICE_STOP_PENDING:
    return "STOP_PENDING";
  case SERVICE_RUNNING:
    return "RUNNING";
  case SERVICE_CONTINUE_PENDING:
    return "CONTINUE_PENDING";
  case SERVICE_PAUSE_PENDING:
    return "PAUSE_PENDING";
  case SERVICE_PAUSED:
    return "PAUSED";
  default:
    return "UNKNOWN";
  }
}

int Fail(const char* what) {
  std::printf("%s: error %lu\n", what, GetLastError());
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(INFINITE);
  }
  if (argc != 3) {
    std::printf("usage: ServiceControl NAME pause|continue|state, or ServiceControl hold\n");
    return 1;
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return Fail("OpenSCManager");
  SC_HANDLE service = OpenServiceA(manager, argv[1], SERVICE_PAUSE_CONTINUE | SERVICE_QUERY_STATUS);
  if (service == nullptr) return Fail("OpenService");
  SERVICE_STATUS status{};
  BOOL ok = TRUE;
  if (std::strcmp(argv[2], "pause") == 0) {
    ok = ControlService(service, SERVICE_CONTROL_PAUSE, &status);
  } else if (std::strcmp(argv[2], "continue") == 0) {
    ok = ControlService(service, SERVICE_CONTROL_CONTINUE, &status);
  } else {
    ok = QueryServiceStatus(service, &status);
  }
  if (!ok) return Fail("ControlService");
  std::printf("%s\n", StateName(status.dwCurrentState));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}
