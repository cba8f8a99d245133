// The VISA requests through a user file of the instrument interface: initialize, the space's
// type, base and size, one block read, finalize. --visa-read SPACE:OFFSET[:COUNT[:WIDTH]] picks the
// read (default 0:4, the FPGA version word of BAR 0); a read the driver refuses fails the step.
#include <cstring>
#include <string>
#include <vector>

#include "kalsim/user.h"
#include "request_interface/interfaces.h"
#include "sim_steps.h"

namespace step_visa {
namespace {

// The parts of the driver whose codes the step prints: the VISA dispatcher.
constexpr sim::Parts kAnswered = sim::Part::Visa;

namespace ops = nQX9713K000::nRequests;

constexpr const char kStep[] = "visa";
// COUNT's cap. Together with kMaxWidth it bounds the read buffer in runVisa at 65536 * 8 = 524288
// bytes, so count * width cannot overflow.
constexpr uint64_t kMaxItems = 65536;
constexpr uint64_t kMaxWidth = 8;

// The member defaults have to spell the same read as readText: "0:4" names space 0 and offset 4,
// and the omitted fields stand for one item of 4 bytes. Change both together.
struct Read {
  uint64_t space = 0;
  uint64_t offset = 4;
  uint64_t count = 1;
  uint64_t width = 4;
};

std::string readText = "0:4";
Read read;

// Returns an empty string when the text is accepted, otherwise the reason to show the user. The
// global read changes only on acceptance.
std::string checkRead(const std::string& text) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Each colon closes one part, and the text after the last colon is added below the loop. "0:4:2"
  // gives "0", "4" and "2". An empty text still gives one part, which the size check refuses.
  for (size_t colon; (colon = text.find(':', from)) != std::string::npos; from = colon + 1) {
    parts.push_back(text.substr(from, colon - from));
  }
  parts.push_back(text.substr(from));
  if (parts.size() < 2 || parts.size() > 4) return "expected SPACE:OFFSET[:COUNT[:WIDTH]], not \"" + text + "\"";
  // Starts from the defaults, so a COUNT or WIDTH left out keeps 1 or 4.
  Read parsed;
  // The rows are in the order of the parts in the text, and the checks below rely on their
  // positions: 2 is COUNT and 3 is WIDTH.
  const struct {
    uint64_t* value;
    uint64_t max;
    const char* name;
    const char* range;
  } fields[] = {{&parsed.space, 6, "SPACE", "the spaces are 0 to 5 (the BARs) and 6 (the configuration space)"},
                {&parsed.offset, ~0ull, "OFFSET", ""},
                {&parsed.count, kMaxItems, "COUNT", "the count is 1 to 65536"},
                {&parsed.width, kMaxWidth, "WIDTH", "an item is 1, 2, 4 or 8 bytes"}};
  for (size_t index = 0; index < parts.size(); ++index) {
    std::string why = sim::parseNumber(parts[index], fields[index].max, *fields[index].value);
    const uint64_t value = *fields[index].value;
    // The maximum alone does not settle these two fields. COUNT 0 and WIDTH 3 both lie within
    // their limits and are refused here.
    if (why.empty() && index == 2 && value == 0) why = "\"" + parts[index] + "\" reads nothing";
    if (why.empty() && index == 3 && value != 1 && value != 2 && value != 4 && value != 8) {
      why = "\"" + parts[index] + "\" is not a width";
    }
    if (!why.empty()) {
      return std::string(fields[index].name) + ": " + why + (*fields[index].range != '\0' ? "; " : "") +
             fields[index].range;
    }
  }
  // Reached only when no part was refused, so a bad WIDTH cannot leave a new SPACE or OFFSET
  // behind.
  read = parsed;
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--visa-read", "SPACE:OFFSET[:COUNT[:WIDTH]]", readText,
               "Read COUNT items (default 1) of WIDTH bytes (default 4) at OFFSET of a PCI space through the VISA "
               "requests: spaces 0-5 the BARs, 6 the configuration space; COUNT 1 to 65536, WIDTH 1, 2, 4 or 8 (the "
               "driver refuses a width the space does not take, an unaligned offset, a read outside the space and a "
               "space the function lacks: the simulated board's has BAR 0 only, so spaces 1 to 5 fail the step)",
               checkRead);
}

const char* typeName(uint16_t type) {
  switch (type) {
  case 0:
    return "no space";
  case 1:
    return "memory";
  case 2:
    return "I/O ports";
  case 3:
    return "configuration space";
  default:
    return "unknown";
  }
}

// Op cannot be deduced from the arguments, so callers name it, and in return they can pass the
// request as a braced list. The response is cleared first, so fields the driver leaves alone read
// as zero. A nonzero result of the call itself wins over the status inside the response.
template <class Op>
int32_t send(kalsim::user::File& file, typename Op::Request request, typename Op::Response& response) {
  std::memset(&response, 0, sizeof response);
  const int32_t call = file.request(Op::kCode, &request, Op::kRequestSize, &response, Op::kResponseSize);
  return call != 0 ? call : response.status;
}

// A failed open or initialize ends the step at once. After that, each path runs on to finalize,
// and the result depends on the block read and finalize. A refused getSpaceInfo is only printed.
bool runVisa(sim::Context&) {
  kalsim::user::File file;
  const int32_t opened = file.open("qx9713k_qx9713k");
  if (opened != 0) {
    sim::report(kStep, "opening the instrument interface gave %s", sim::statusText(opened, kAnswered).c_str());
    return false;
  }
  ops::visapxipluginapalcodegen_initialize::Response initialized;
  const int32_t init = send<ops::visapxipluginapalcodegen_initialize>(file, {0}, initialized);
  sim::report(kStep, "visa initialize: status %s", sim::statusText(init, kAnswered).c_str());
  if (init != 0) return false;

  // The narrowing loses nothing, since checkRead caps SPACE at 6.
  const auto space = static_cast<uint8_t>(read.space);
  ops::visapxipluginapalcodegen_getSpaceInfo::Response info;
  const int32_t infoStatus = send<ops::visapxipluginapalcodegen_getSpaceInfo>(file, {space, 0}, info);
  if (infoStatus == 0) {
    sim::report(kStep, "space %u: type %u (%s), base 0x%llX, size 0x%llX", space, info.type, typeName(info.type),
                static_cast<unsigned long long>(info.base), static_cast<unsigned long long>(info.size));
  } else {
    sim::report(kStep, "space %u: status %s", space, sim::statusText(infoStatus, kAnswered).c_str());
  }

  const auto width = static_cast<uint32_t>(read.width);
  // The request carries this buffer as a plain address, so the vector must be neither resized nor
  // destroyed before send returns.
  std::vector<uint8_t> items(read.count * read.width, 0);
  ops::visapxipluginapalcodegen_readBlock::Response response;
  const int32_t status = send<ops::visapxipluginapalcodegen_readBlock>(
      file, {space, read.offset, width, 1, kalsim::user::address(items.data()), read.count, 0, 0}, response);
  if (status == 0) {
    std::string line;
    for (uint64_t item = 0; item < read.count; ++item) {
      // Zeroed for each item because the copy fills only width bytes. On a little-endian host
      // these are the low ones, so a 2-byte item leaves the upper six bytes zero.
      uint64_t value = 0;
      std::memcpy(&value, items.data() + item * width, width);
      char text[24];
      // Two hex digits per byte keep the columns even: 0x1F at width 4 prints as 0x0000001F. The
      // longest text, at width 8, takes 19 characters with its terminator.
      std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(2 * width), static_cast<unsigned long long>(value));
      line += (line.empty() ? "" : " ") + std::string(text);
      if (item % 8 == 7 || item + 1 == read.count) {
        // The label is the offset of the line's first item. With offset 4, width 4 and 11 items,
        // the last line closes at item 10, starts at item 8 and is labelled 4 + 8 * 4 = 0x24.
        sim::report(kStep, "  0x%llX: %s", static_cast<unsigned long long>(read.offset + (item - item % 8) * width),
                    line.c_str());
        line.clear();
      }
    }
  }
  sim::report(kStep, "visa readBlock: status %s", sim::statusText(status, kAnswered).c_str());

  // Sent even after a refused read, so that a successful initialize is matched by a finalize.
  ops::visapxipluginapalcodegen_finalize::Response finalized;
  const int32_t final = send<ops::visapxipluginapalcodegen_finalize>(file, {0}, finalized);
  sim::report(kStep, "visa finalize: status %s", sim::statusText(final, kAnswered).c_str());
  return status == 0 && final == 0;
}

// Constructing this object registers the step, so no call to it appears here. It stands below
// readText and read, which are therefore initialized before it.
sim::StepRegistration visa(60, kStep, runVisa, addOptions);

} // namespace
} // namespace step_visa
