#include "tests/support/Registration.h"

#include "tests/support/Frames.h"

#include <optional>
#include <stdexcept>

namespace testsupport {

std::string RegisterFrames(std::string_view name, std::string_view body) {
  return Frame(name) + ClientFrame(name, "FORWARD", name, body);
}

std::string RegisterAndWait(TClient& client, std::string_view name, std::string_view body,
                            std::chrono::milliseconds timeout) {
  const std::string what = "register " + std::string(name) + ": ";
  if (!client.Send(RegisterFrames(name, body), timeout)) return what + client.LastError();
  const std::optional<std::string> frame = client.ReceiveFrame(timeout);
  if (!frame) return what + client.LastError();
  const std::string expected = DeliveryFrame(body);
  if (*frame != expected)
    return what + "got " + Printable(*frame) + " instead of " + Printable(expected);
  return "";
}

TClient Registered(int port, std::string_view name) {
  TClient client(port);
  const std::string problem = RegisterAndWait(client, name, "registered " + std::string(name));
  if (!problem.empty()) throw std::runtime_error(problem);
  return client;
}

} // namespace testsupport
