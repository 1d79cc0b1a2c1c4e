// The few lines of nats-server's text protocol the bench speaks as a client:
// CONNECT, SUB and PUB out; INFO, MSG, PING, PONG and -ERR in. A client
// subscribes to its own name as subject, and to AllSubject for broadcasts.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace bench {

// The subject every client subscribes to: what "*" is to the relay server.
inline constexpr std::string_view NatsAllSubject = "all";
// Longest control line accepted (INFO is the long one).
inline constexpr std::size_t NatsMaxLine = 64 * 1024;

// What a client sends first: CONNECT, its subscriptions, then a message to
// itself, whose one delivery back proves the server has handled them all
// (echo is on). allSubject false: no broadcast subscription (a probe).
std::string NatsHello(std::string_view name, bool allSubject = true);
// "PUB <subject> <length>\r\n<body>\r\n", "*" meaning NatsAllSubject.
std::string NatsMessage(std::string_view recipient, std::string_view body);
// What follows the body of a NatsMessage.
inline constexpr std::size_t NatsMessageTail = 2;
inline constexpr std::string_view NatsPong = "PONG\r\n";

// Cuts the server's stream: calls onMessage(payload) for every whole MSG,
// onPing() for every PING, and returns how many bytes were used; the rest
// is an unfinished line or message. Throws std::runtime_error for -ERR,
// for a line it does not know and for lengths past the bounds.
template <class TOnMessage, class TOnPing>
std::size_t ScanNats(std::string_view data, std::size_t maxPayload, TOnMessage&& onMessage,
                     TOnPing&& onPing) {
  std::size_t pos = 0;
  for (;;) {
    const std::size_t eol = data.find("\r\n", pos);
    if (eol == std::string_view::npos) {
      if (data.size() - pos > NatsMaxLine) throw std::runtime_error("nats: a line too long");
      return pos;
    }
    const std::string_view line = data.substr(pos, eol - pos);
    if (line.size() > NatsMaxLine) throw std::runtime_error("nats: a line too long");
    if (line.starts_with("MSG ")) {
      // MSG <subject> <sid> [reply-to] <length>
      const std::size_t space = line.rfind(' ');
      std::size_t length = 0;
      for (char c : line.substr(space + 1)) {
        if (c < '0' || c > '9' || length > maxPayload)
          throw std::runtime_error("nats: a bad MSG length");
        length = length * 10 + static_cast<std::size_t>(c - '0');
      }
      if (length > maxPayload) throw std::runtime_error("nats: a MSG too long");
      const std::size_t end = eol + 2 + length + 2;
      if (end > data.size()) return pos;
      onMessage(data.substr(eol + 2, length));
      pos = end;
      continue;
    }
    if (line == "PING") {
      onPing();
    } else if (line.starts_with("-ERR")) {
      throw std::runtime_error("nats-server said " + std::string(line));
    } else if (line != "PONG" && line != "+OK" && !line.starts_with("INFO ")) {
      throw std::runtime_error("nats: an unknown line from the server");
    }
    pos = eol + 2;
  }
}

} // namespace bench
