// The catalog of a request table as the client library reads it: interfaces, families, operations
// with their sizes, level and status place, the fields of both structures (records flattened to
// dotted names, arrays to indexed names) and the caller memory each request names. The build
// generates one catalog per table (tools/request_gen --catalog).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qxclient {

enum class FieldKind : uint8_t { Unsigned, Signed, Bytes };
enum class StatusPlace : uint8_t { Last, First, None };

struct InterfaceRecord {
  const char* id;
  const char* name; // the name user mode opens
};

struct FamilyRecord {
  const char* prefix;
  uint8_t type;
  uint8_t interface; // index into the catalog's interfaces
};

struct FieldRecord {
  const char* name;
  uint16_t offset;
  uint16_t size;
  FieldKind kind;
  bool response; // a field of the response, else of the request
};

struct MemoryRecord {
  const char* address; // the request field holding the caller address
  const char* size;    // the field or byte count that sizes it, "" when the request does not
  const char* unit;    // bytes per counted element: a number or a field
};

struct OperationRecord {
  const char* name;
  uint32_t code;
  uint8_t interface;
  uint8_t family;
  uint16_t requestSize;
  uint16_t responseSize;
  const char* level;
  StatusPlace statusPlace;
  uint16_t firstField;
  uint16_t fieldCount;
  uint16_t firstMemory;
  uint16_t memoryCount;
};

struct Catalog {
  const InterfaceRecord* interfaces;
  size_t interfaceCount;
  const FamilyRecord* families;
  size_t familyCount;
  const OperationRecord* operations;
  size_t operationCount;
  const FieldRecord* fields;
  const MemoryRecord* memory;
};

// The driver's three device interfaces and their operations.
extern const Catalog operationsCatalog;

} // namespace qxclient
