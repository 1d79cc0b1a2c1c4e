// The ordered list that the hubs build on: it owns its records, appends new
// ones at the end, finds a record by its connection without a scan, and
// removes one in O(1), so that thousands of clients leaving at once cost
// the node no more than their own events.
#pragma once

#include "platform/Platform.h"
#include "platform/SlotList.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace relay {

// What every record of a connection has. The connection is owned by the
// listener that accepted it; the record only refers to it.
class TSocketRecord : public platform::TSlotted {
public:
  platform::TConnection* Socket() const { return SocketRef; }
  platform::TSystemTime Since = platform::NowUtc(); // when the record was made

private:
  template <class> friend class TSocketRecordList;
  platform::TConnection* SocketRef = nullptr;
};

// A record's index is its position in the list, holes of removed records
// included: it does not change when a later record goes, and an earlier
// removal moves it only now and then (when the holes are squeezed out).
// Indexes are handed out by the lookups; a walk in list order is a range-for.
template <class TRecord> class TSocketRecordList {
public:
  TSocketRecordList() = default;
  TSocketRecordList(const TSocketRecordList&) = delete;
  TSocketRecordList& operator=(const TSocketRecordList&) = delete;
  virtual ~TSocketRecordList() = default;

  int Count() const { return static_cast<int>(Records.Size()); }
  TRecord& Items(int index) {
    TRecord* record = index < 0 ? nullptr : Records.InSlot(static_cast<std::size_t>(index));
    if (!record) throw std::out_of_range("no record at index " + std::to_string(index));
    return *record;
  }

  // Index of the record of that very connection object, or -1.
  int IndexOfSocket(const platform::TConnection& socket) const {
    auto it = BySocket.find(&socket);
    return it == BySocket.end() ? -1 : PositionOf(*it->second);
  }

  void Delete(int index) {
    TRecord& record = Items(index);
    Forget(record);
    if (record.SocketRef) BySocket.erase(record.SocketRef);
    Records.Take(record);
    ++Removals;
  }

  void RemoveSocket(const platform::TConnection& socket) {
    const int index = IndexOfSocket(socket);
    if (index >= 0) Delete(index);
  }

  void Clear() {
    for (TRecord& record : Records) Forget(record);
    BySocket.clear();
    Records.TakeAll();
    ++Removals;
  }

  // The records in list order. Nothing may be removed during the walk.
  auto begin() const { return Records.begin(); }
  auto end() const { return Records.end(); }

  // Runs body, inside which any send or close may erase records (its own
  // connection's, or others'), and returns where the socket's record, at
  // index before, is now: -1 once it is gone. The one way to carry an index
  // across sends; it is looked up again only when some record went
  // meanwhile.
  template <class TBody>
  int AfterSends(const platform::TConnection& socket, int index, TBody&& body) {
    const std::uint64_t removals = Removals;
    body();
    return Removals == removals ? index : IndexOfSocket(socket);
  }

protected:
  TRecord& Append(std::unique_ptr<TRecord> record) { return Records.Add(std::move(record)); }

  // A record refers to one connection for its whole life; only the first
  // record of a connection is found by it.
  void SetSocket(TRecord& record, platform::TConnection& socket) {
    assert(record.SocketRef == nullptr);
    record.SocketRef = &socket;
    BySocket.emplace(&socket, &record);
  }

  static int PositionOf(const TRecord& record) { return static_cast<int>(record.Slot()); }

  // Called for each record about to be freed, for lists that index more.
  virtual void Forget(TRecord&) {}

private:
  platform::TSlotList<TRecord> Records;
  std::unordered_map<const platform::TConnection*, TRecord*> BySocket;
  std::uint64_t Removals = 0; // every removal counts: while it stands still, no index moved
};

} // namespace relay
