#include "bench/NatsWire.h"

#include "bench/Wire.h"

namespace bench {

namespace {
std::string Pub(std::string_view subject, std::string_view payload) {
  return "PUB " + std::string(subject) + " " + std::to_string(payload.size()) + "\r\n" +
         std::string(payload) + "\r\n";
}
} // namespace

std::string NatsHello(std::string_view name, bool allSubject) {
  std::string hello = "CONNECT {\"verbose\":false,\"pedantic\":false,\"echo\":true,"
                      "\"name\":\"" +
                      std::string(name) + "\"}\r\nSUB " + std::string(name) + " 1\r\n";
  if (allSubject) hello += "SUB " + std::string(NatsAllSubject) + " 2\r\n";
  return hello + Pub(name, Body(0, 0));
}

std::string NatsMessage(std::string_view recipient, std::string_view body) {
  return Pub(recipient == "*" ? NatsAllSubject : recipient, body);
}

} // namespace bench
