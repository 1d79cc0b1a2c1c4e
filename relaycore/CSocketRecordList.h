// The ordered list that the hubs build on: it owns its records, appends new
// ones at the end, and finds a record by its connection without a scan.
#pragma once

#include "platform/Platform.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace relay {

// What every record of a connection has. The connection is owned by the
// listener that accepted it; the record only refers to it.
class TSocketRecord {
public:
  platform::TConnection* Socket() const { return SocketRef; }
  platform::TSystemTime Since = platform::NowUtc(); // when the record was made

private:
  template <class> friend class TSocketRecordList;
  platform::TConnection* SocketRef = nullptr;
  int Position = -1; // index in the owning list, kept up to date by it
};

template <class TRecord> class TSocketRecordList {
public:
  TSocketRecordList() = default;
  TSocketRecordList(const TSocketRecordList&) = delete;
  TSocketRecordList& operator=(const TSocketRecordList&) = delete;
  virtual ~TSocketRecordList() = default;

  int Count() const { return static_cast<int>(Records.size()); }
  TRecord& Items(int index) { return *Records.at(static_cast<std::size_t>(index)); }

  // Position of the record of that very connection object, or -1.
  int IndexOfSocket(const platform::TConnection& socket) const {
    auto it = BySocket.find(&socket);
    return it == BySocket.end() ? -1 : it->second->Position;
  }

  void Delete(int index) {
    const auto at = static_cast<std::size_t>(index);
    TRecord& record = *Records.at(at);
    Forget(record);
    if (record.SocketRef) BySocket.erase(record.SocketRef);
    Records.erase(Records.begin() + index);
    for (std::size_t i = at; i < Records.size(); ++i) Records[i]->Position = static_cast<int>(i);
    ++Removals;
  }

  void RemoveSocket(const platform::TConnection& socket) {
    const int index = IndexOfSocket(socket);
    if (index >= 0) Delete(index);
  }

  void Clear() {
    for (auto& record : Records) Forget(*record);
    BySocket.clear();
    Records.clear();
    ++Removals;
  }

  // Runs body, inside which any send or close may erase records (its own
  // connection's, or others' before it), and returns where the socket's
  // record, at index before, is now: -1 once it is gone. The one way to
  // carry an index across sends; it is looked up again only when some
  // record went meanwhile.
  template <class TBody>
  int AfterSends(const platform::TConnection& socket, int index, TBody&& body) {
    const std::uint64_t removals = Removals;
    body();
    return Removals == removals ? index : IndexOfSocket(socket);
  }

protected:
  TRecord& Append(std::unique_ptr<TRecord> record) {
    record->Position = Count();
    return *Records.emplace_back(std::move(record));
  }

  // A record refers to one connection for its whole life; only the first
  // record of a connection is found by it.
  void SetSocket(TRecord& record, platform::TConnection& socket) {
    assert(record.SocketRef == nullptr);
    record.SocketRef = &socket;
    BySocket.emplace(&socket, &record);
  }

  static int PositionOf(const TRecord& record) { return record.Position; }

  // Called for each record about to be freed, for lists that index more.
  virtual void Forget(TRecord&) {}

private:
  std::vector<std::unique_ptr<TRecord>> Records;
  std::unordered_map<const platform::TConnection*, TRecord*> BySocket;
  std::uint64_t Removals = 0; // every removal counts: while it stands still, no index moved
};

} // namespace relay
