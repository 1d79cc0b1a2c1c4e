// The service edition: the relay node run by systemd (see ZorvikService
// -INSTALL). Everything runs on this one thread.
#include "relaycore/Common.h"
#include "service/systemd/Main.h"
#include "service/systemd/ServiceApplication.h"

int main(int argc, char* argv[]) {
  // The node's process-start sequence before anything else, its process-exit
  // sequence after everything else.
  relay::TRelayProcess process;
  service::TServiceApplication application(argc, argv);
  application.CreateService<TZorvikService>();
  return application.Run();
}
