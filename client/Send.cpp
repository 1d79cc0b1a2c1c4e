#include "client/Commands.h"
#include "client/Socket.h"

#include "relaycore/Wire.h"

#include <istream>
#include <stdexcept>
#include <string>

namespace client {
namespace {

using namespace std::chrono_literals;

constexpr auto ConnectTimeout = 10s;
constexpr auto SendTimeout = 10s;
// How long the node may take to read what we sent and close.
constexpr auto CloseTimeout = 10s;

std::string ClientFrame(const TOptions& options, std::string_view body) {
  std::string frame;
  relay::AssignFrame(frame, {options.Name, "FORWARD", options.Recipient, body});
  // A node closes the connection of a client whose frame is longer.
  if (frame.size() - frame.find(relay::NUL) - 1 > relay::MaxClientFrameLength) {
    throw std::runtime_error(
        "a message of " + std::to_string(body.size()) + " bytes is more than a node takes (" +
        std::to_string(relay::MaxClientFrameLength) + " bytes with the names)");
  }
  return frame;
}

void SendOne(TSocket& socket, const std::string& frame) {
  // What the node sends us meanwhile (a message for "*" reaches us too) must
  // not fill the connection.
  if (!socket.DiscardAvailable()) throw std::runtime_error("the node closed the connection");
  socket.SendAll(frame, TClock::now() + SendTimeout);
}

void WaitUntilRead(TSocket& socket) {
  socket.FinishSending();
  const auto deadline = TClock::now() + CloseTimeout;
  for (;;) {
    const std::optional<std::string> bytes = socket.Receive(deadline);
    if (!bytes) throw std::runtime_error("the node did not take the messages within 10 s");
    if (bytes->empty()) return;
  }
}

} // namespace

int RunSend(const TOptions& options, std::istream& in) {
  TSocket socket = TSocket::Connect(options.Host, options.Port, TClock::now() + ConnectTimeout);
  if (options.Body) {
    SendOne(socket, ClientFrame(options, *options.Body));
  } else {
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty()) SendOne(socket, ClientFrame(options, line));
    }
    if (in.bad()) throw std::runtime_error("cannot read standard input");
  }
  WaitUntilRead(socket);
  return 0;
}

} // namespace client
