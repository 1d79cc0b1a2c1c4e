// A service module: the settings under which the service framework installs
// and runs a service, and the handlers it calls on start and stop. A program
// derives one, sets what differs from the defaults, and hands it to
// TServiceApplication.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>

namespace service {

enum class TStartType {
  Automatic, // INSTALL also enables the unit, so that systemd starts it at boot
  Manual,    // started only by hand (systemctl start)
};

struct TServiceSettings {
  std::string Name;        // the unit is Name.service
  std::string DisplayName; // the unit's Description
  TStartType StartType = TStartType::Automatic;
  // SIGTSTP pauses and SIGCONT continues; when false both are ignored.
  bool AllowPause = true;
  // The configuration file the service reads, shown by -INSTALL and -HELP;
  // empty: none.
  std::string ConfigFile;
  // The system user the unit runs as, when that user exists; otherwise, or
  // when empty, root.
  std::string User;
  // The unit's Documentation, e.g. "man:name(8)"; empty: none.
  std::string Documentation;
};

class TService {
public:
  // The handler leaves the flag true to go on; false ends the service.
  using TStartEvent = std::function<void(TService& sender, bool& started)>;
  using TStopEvent = std::function<void(TService& sender, bool& stopped)>;

  explicit TService(TServiceSettings settings) : Settings(std::move(settings)) {}
  virtual ~TService() = default;
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  TServiceSettings Settings;
  TStartEvent OnStart;
  TStopEvent OnStop;
  // -CHECK: writes the check of the configuration; the exit status. None:
  // -CHECK has nothing to check and succeeds.
  std::function<int(std::ostream& out)> OnCheck;
  // SIGHUP while running: take the configuration anew. A failure is the
  // handler's to report.
  std::function<void(TService& sender)> OnReload;
  // SIGUSR1 while running: write a snapshot of the service's state.
  std::function<void(TService& sender)> OnSnapshot;
  // What STATUS= says while running, after "Running"; asked at most once a
  // second. None: "Running" alone.
  std::function<std::string()> OnStatus;
};

} // namespace service
