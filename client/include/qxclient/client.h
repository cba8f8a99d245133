// The client library: user mode's side of the request interface. It finds operations by name or
// code, encodes requests from field=value text, decodes responses into named fields, and sends a
// request through the platform's user file.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "qxclient/catalog.h"

namespace kalsim::user {
class File;
class PlacedMemory;
} // namespace kalsim::user

namespace qxclient {

// One operation of a catalog.
class Operation {
public:
  Operation(const Catalog& catalog, const OperationRecord& record) : catalog_(&catalog), record_(&record) {}

  const char* name() const { return record_->name; }
  uint32_t code() const { return record_->code; }
  uint32_t requestSize() const { return record_->requestSize; }
  uint32_t responseSize() const { return record_->responseSize; }
  const char* level() const { return record_->level; }
  StatusPlace statusPlace() const { return record_->statusPlace; }
  const InterfaceRecord& interface() const { return catalog_->interfaces[record_->interface]; }
  const FamilyRecord& family() const { return catalog_->families[record_->family]; }
  // The fields of the request (response false) or of the response, in offset order.
  std::vector<const FieldRecord*> fields(bool response) const;
  const FieldRecord* field(std::string_view name, bool response) const;
  std::vector<const MemoryRecord*> memory() const;
  // "0x80208400 pxiCooling_getRequestedCoolingMode in 4 out 8 level none"
  std::string describe() const;

private:
  const Catalog* catalog_;
  const OperationRecord* record_;
};

// Caller memory a request points at: one buffer per address field the client filled in, kept
// at a fixed place for as long as this object lives, and placed with the platform layer at the
// size it was added with (the kernel layer's copies stay inside it).
class CallerMemory {
public:
  struct Buffer {
    std::string field;          // the request's address field
    std::vector<uint8_t> bytes; // what the driver reads, or where it writes
    bool placed = false;        // placed zeroed: no value named it (results, samples)
    std::shared_ptr<const kalsim::user::PlacedMemory> placement;
  };
  const Buffer* find(std::string_view field) const;
  const std::deque<Buffer>& buffers() const { return buffers_; }
  Buffer& add(std::string field, std::vector<uint8_t> bytes, bool placed = false);

private:
  std::deque<Buffer> buffers_;
};

class Client {
public:
  // The most caller memory the client places for one field.
  static constexpr uint64_t kPlacedMemoryCap = 64ull << 20;

  explicit Client(const Catalog& catalog = operationsCatalog) : catalog_(&catalog) {}

  const Catalog& catalog() const { return *catalog_; }
  std::vector<Operation> operations() const;
  // Null when no operation has the name, or the code on any interface.
  const OperationRecord* find(std::string_view name) const;
  const OperationRecord* find(uint32_t code) const;
  const FamilyRecord* findFamily(std::string_view prefix) const;
  std::vector<Operation> family(const FamilyRecord& family) const;
  Operation operation(const OperationRecord& record) const { return Operation(*catalog_, record); }

  // The request bytes from field=value assignments (decimal, 0x hexadecimal or negative numbers; a
  // byte array takes hexadecimal digits, two per byte). Unnamed fields are zero. False with the
  // reason in error for an unknown field, a malformed assignment or a value that does not fit.
  bool encode(const Operation& operation, const std::vector<std::string>& assignments, std::vector<uint8_t>& request,
              std::string& error) const;
  // The same, placing caller memory: a value of an address field is a list of elements ("256,261",
  // records as "{83,{0x80,1}},{98,{0x80,12}}", "" for none) packed at the element size the table
  // gives, its address and count fields filled in. A count or size the caller names stays when the
  // list holds that many elements; one beyond the list is refused (the driver would copy past what
  // was placed): naming no list places zeroed memory of that size. In a record a braced pair or
  // triple is a component (u16 kind, u8 index, u8 sub-index) and a number takes 4 bytes, or the
  // bytes left when fewer remain. Caller memory no value names (results, samples) is placed zeroed
  // at the size the request's fields give. A field given twice is refused.
  bool encode(const Operation& operation, const std::vector<std::string>& assignments, std::vector<uint8_t>& request,
              CallerMemory& memory, std::string& error) const;

  struct Value {
    std::string name;
    std::string text; // decimal for numbers, hexadecimal digits for byte arrays
  };
  // The named fields of a response (or of a request); bytes past the end read as zero.
  std::vector<Value> decode(const Operation& operation, const std::vector<uint8_t>& bytes, bool response) const;

  struct Reply {
    int32_t callStatus = 0; // the transport's, in the kernel layer's code space
    uint32_t bytes = 0;     // bytes returned
    std::vector<uint8_t> response;
    // The response's status field (0 when the operation has none or nothing came back).
    int32_t status(const Operation& operation) const;
  };
  // Sends the request through an open file of the operation's interface.
  Reply send(kalsim::user::File& file, const Operation& operation, const std::vector<uint8_t>& request) const;

private:
  const Catalog* catalog_;
};

} // namespace qxclient
