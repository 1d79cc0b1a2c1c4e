// Builders of the byte strings that go over the wire, for tests to send and to
// compare against. A frame is "<decimal payload length>" NUL payload; a client
// payload is Sender NUL Command NUL Recipient NUL Body; what a client receives
// is a frame with the payload Command NUL Body.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace testsupport {

// The fields joined with a NUL between each two: the payload of any frame,
// well-formed or not ({"alice", "FORWARD", "bob"} has no Body field).
std::string Fields(std::initializer_list<std::string_view> fields);
// The payload as it is, after its length: bytes are never rewritten.
std::string Frame(std::string_view payload);
std::string ClientFrame(std::string_view sender, std::string_view command,
                        std::string_view recipient, std::string_view body);
std::string DeliveryFrame(std::string_view body, std::string_view command = "FORWARD");

// Bytes made readable, whole, for comparisons and failure messages: NUL as
// \0, a backslash as \\, other unprintable bytes as \xHH. Two byte strings
// differ exactly when their texts do.
std::string Printable(std::string_view bytes);

} // namespace testsupport
