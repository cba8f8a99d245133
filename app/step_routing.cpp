// Routing on the simulated board: finds the PXI trigger routing matrix in the FPGA's subsystem tree,
// builds its host and route programmer and the reference FPGA's routing resources on them, as the
// engine control and the device core do, and opens a routing session. It calculates the routes from
// the seeds to the targets of --route SEEDS:TARGETS (comma lists of terminal IDs), prints every
// possibility, reserves and programs the first, shows the register writes the matrix received, and
// releases everything again.
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "device_core/device.h"
#include "kalsim/pci.h"
#include "platform/device/user_buffer.h"
#include "platform/memory/memory.h"
#include "register_access/hub/io_accessors.h"
#include "routing_reservation/routing/pxi_routing_matrix/pxi_trigger_routing_host.h"
#include "routing_reservation/routing/reference_fpga.h"
#include "routing_reservation/routing/routing_session.h"
#include "instruction_step.h"
#include "sim_steps.h"

namespace step_routing {
namespace {

// The parts of the driver whose codes the step prints: routing and the instruction framework under it.
constexpr sim::Parts kAnswered = sim::Part::Routing | sim::Part::RegisterAccess;

using nQXAPALS100::tStatus;
using qxpxiroutingmatrix::PxiRouteProgrammer;
using qxpxiroutingmatrix::PxiTriggerRoutingHost;

constexpr const char* kStep = "routing";
constexpr uint64_t kOwner = 1;
// Serves both as the number of elements in the result buffer and as the capacity handed to
// calculateRoute in count.
constexpr uint32_t kPossibilityRoom = 1024;

// Only checkRoute turns this text into seedIDs and targetIDs, so the text and the two lists have
// to change together.
std::string routeText = "1:2";
// The reference FPGA's terminal IDs.
constexpr uint64_t kFirstTerminal = 1;
// The upper bound given to parseNumber. The error text and the option's help spell out 311
// themselves and must be changed along with it.
constexpr uint64_t kLastTerminal = 311;
std::vector<uint32_t> seedIDs;
std::vector<uint32_t> targetIDs;

// Returns an empty string on success, else the message. After a failure ids keeps the items read
// before the bad one, so it is of use only after an empty return.
std::string parseList(const std::string& text, const char* what, std::vector<uint32_t>& ids) {
  ids.clear();
  if (text.empty()) return std::string("no ") + what;
  size_t start = 0;
  // For "3,7" the first pass finds the comma at 1 and takes "3", then start becomes 2; the second
  // finds no comma, takes "7" and returns.
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    uint64_t id = 0;
    std::string fault = sim::parseNumber(item, kLastTerminal, id);
    // parseNumber is given just a maximum, so the lower bound is tested here: "0" parses but is
    // refused as below 1.
    if (fault.empty() && id < kFirstTerminal) fault = "\"" + item + "\" is below 1";
    if (!fault.empty()) return std::string(what) + ": " + fault + "; the terminals are 1 to 311";
    ids.push_back(static_cast<uint32_t>(id));
    if (comma == std::string::npos) return "";
    start = comma + 1;
  }
}

// Checks and stores in one go: "1:2,5" leaves {1} in seedIDs and {2, 5} in targetIDs, while "1:"
// fails with "no targets" after the seeds have already been replaced. Only the first colon
// separates the sides.
std::string checkRoute(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return "\"" + text + "\" is not SEEDS:TARGETS";
  const std::string seeds = parseList(text.substr(0, colon), "seeds", seedIDs);
  if (!seeds.empty()) return seeds;
  return parseList(text.substr(colon + 1), "targets", targetIDs);
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--route", "SEEDS:TARGETS", routeText,
               "Terminal IDs the routing step calculates routes from and to, each side a comma list "
               "(the reference FPGA's terminals are 1 to 311; a target without a route of its own is reached through "
               "its group, whose member the route names)",
               checkRoute);
}

// The writes the matrix received since mark, one line each.
size_t showWrites(board::fpga::RoutingMatrix& matrix, size_t mark, const char* what) {
  // The matrix's list keeps growing, so mark is an index into it. Returning the new size lets the
  // caller pass it as the next mark and see each write once.
  const auto& writes = matrix.writes();
  for (size_t i = mark; i < writes.size(); ++i)
    sim::report(kStep, "  %s: register %u <- 0x%08X", what, writes[i].reg, writes[i].value);
  if (mark == writes.size()) sim::report(kStep, "  %s: none (the registers already hold these values)", what);
  return writes.size();
}

// A caller buffer over the program's own memory, as the request layer builds one.
struct CallerBuffer {
  // The wrapper is built on the address of user, so user has to be declared first. The size is in
  // bytes, while the driver calls take their element counts separately, and the memory behind data
  // stays the caller's.
  CallerBuffer(void* data, uint64_t size)
      : user(nQX9713K000::nQXAPAL000::tEventDescriptor(), reinterpret_cast<uint64_t>(data), size), wrapper(&user) {}
  nQX9713K000::nQXAPAL000::tUserBuffer user;
  qxark::APALUserBufferWrapper wrapper;
};

// What a route's destination is to the targets asked: "" when it is one of them, else the target
// whose group it belongs to (a target without incoming edges is reached through its group's
// destination member).
std::string destinationNote(const qxark::TopographyInfo& topography, uint32_t destination) {
  // Gives 0 for a terminal the topography does not list; the comparison below treats 0 as no
  // group, so two unknown terminals do not count as related.
  const auto groupOf = [&topography](uint32_t id) -> uint32_t {
    for (uint32_t i = 0; i < topography.terminalCount; ++i) {
      if (topography.terminals[i].terminalID == id) return topography.terminals[i].groupNumber;
    }
    return 0;
  };
  // Exact matches are sought among all targets before any group is compared. Otherwise a
  // destination that was itself asked for could be credited to an earlier target of the same
  // group.
  for (uint32_t target : targetIDs) {
    if (target == destination) return "";
  }
  const uint32_t group = groupOf(destination);
  // With targets 5 and 9 and a destination 7 that shares a group only with 9, the note names
  // target 9. If several targets share the group, the first one asked is named.
  for (uint32_t target : targetIDs) {
    if (group != 0 && groupOf(target) == group) {
      return " (for target " + std::to_string(target) + ", whose group it drives)";
    }
  }
  return " (not a target asked)";
}

// Calculates, prints, reserves and programs the first route, and releases the session's routes.
bool useSession(qxark::RoutingSession& session, board::fpga::RoutingMatrix& matrix,
                const qxark::TopographyInfo& topography) {
  std::vector<qxark::RouteCalculationSeedBase> seeds;
  // The position in this vector is what a possibility's seedIndex refers to when the routes are
  // printed.
  for (uint32_t id : seedIDs) seeds.push_back({id, 0, 0, {0, 0, 0}});
  std::vector<qxark::RoutePossibilityBase> possibilities(kPossibilityRoom);
  CallerBuffer out(possibilities.data(), possibilities.size() * sizeof(qxark::RoutePossibilityBase));
  // Goes in as the room in the buffer and comes back as the number of possibilities found.
  uint32_t count = kPossibilityRoom;
  tStatus status;
  const uint32_t noRoute = session.calculateRoute(kOwner, seeds.data(), static_cast<uint32_t>(seeds.size()),
                                                  targetIDs.data(), static_cast<uint32_t>(targetIDs.size()), 0,
                                                  out.wrapper, count, status);
  // The colon is sure to be there, since checkRoute has accepted this text before the session is
  // used.
  const size_t colon = routeText.find(':');
  const std::string asked =
      "from " + routeText.substr(0, colon) + " to " + routeText.substr(colon + 1);
  if (status.isFatal()) {
    sim::report(kStep, "calculation %s: status %s", asked.c_str(),
                sim::statusText(status.getCode(), kAnswered).c_str());
    return false;
  }
  sim::report(kStep, "calculation %s: %u %s%s", asked.c_str(), count, count == 1 ? "possibility" : "possibilities",
              noRoute != 0 ? " (no route exists)" : "");
  // A seedIndex outside the list prints source 0, which is no valid terminal because the IDs start
  // at 1; kNoSeed is shown as seed -1.
  for (uint32_t i = 0; i < count; ++i) {
    const qxark::RoutePossibilityBase& p = possibilities[i];
    sim::report(kStep, "route %u: %u -> %u%s, cost %u, seed %d, inverted %u", p.routeID,
                p.seedIndex < seeds.size() ? seeds[p.seedIndex].terminalID : 0, p.destinationTerminalID,
                destinationNote(topography, p.destinationTerminalID).c_str(), p.cost,
                p.seedIndex == qxark::kNoSeed ? -1 : static_cast<int>(p.seedIndex), p.inverted);
  }
  // Finding no route is a valid answer and passes the step. It also has to end here, because the
  // code below takes possibilities[0].
  if (count == 0) return true;

  const uint32_t first = possibilities[0].routeID;
  uint32_t path[16] = {};
  CallerBuffer pathBuffer(path, sizeof path);
  uint32_t pathCount = 16;
  session.getRouteTerminalPath(first, pathBuffer.wrapper, pathCount, status);
  std::string terminals;
  // pathCount is the capacity on the way in and the length on the way out; the second condition
  // keeps the loop inside the 16 entries whatever length is returned.
  for (uint32_t i = 0; i < pathCount && i < 16; ++i) terminals += (i == 0 ? "" : " -> ") + std::to_string(path[i]);
  qxark::RouteConflict conflicts[4] = {};
  CallerBuffer conflictBuffer(conflicts, sizeof conflicts);
  uint32_t conflictCount = 4;
  // Marked before the reservation, so writes made by reserving show up together with those made by
  // programming.
  size_t mark = matrix.writes().size();
  session.reserveRoute(first, conflictBuffer.wrapper, conflictCount, status);
  // Path, reservation and programming share one status, which is reported once below and also
  // decides the result.
  session.programRoute(first, status);
  sim::report(kStep, "route %u reserved and programmed along %s: status %s", first, terminals.c_str(),
              sim::statusText(status.getCode(), kAnswered).c_str());
  mark = showWrites(matrix, mark, "matrix write");
  // Every possibility is a route of the session with an ID of its own, so all are destroyed, not
  // just the programmed one. This runs after a failed reservation or programming too.
  for (uint32_t i = 0; i < count; ++i) session.destroyRoute(possibilities[i].routeID);
  showWrites(matrix, mark, "released");
  return status.isNotFatal();
}

bool runRouting(sim::Context& context) {
  auto* simulated = static_cast<board::Board*>(context.board);
  // The order of the tests matters: the board pointer must be known to be set before its PCI side
  // and FPGA are asked.
  if (simulated == nullptr || simulated->pci().handle() == nullptr || simulated->fpga().routingMatrix() == nullptr) {
    sim::report(kStep, "no simulated board with a routing matrix attached");
    return false;
  }
  board::fpga::RoutingMatrix& matrix = *simulated->fpga().routingMatrix();
  // Empty lists mean that no route text has been parsed yet; the default "1:2" then gives seed 1
  // and target 2.
  if (seedIDs.empty()) checkRoute(routeText); // the default
  auto* device = static_cast<nQX9713K000::tDeviceRfVyr*>(context.device);
  // A missing device also ends up as a null hub, so the one test below covers both cases.
  nQX9713K000::IoAccessors* hub = device != nullptr ? device->getIoAccessors() : nullptr;
  if (hub == nullptr) {
    sim::report(kStep, "the device holds no accessor hub");
    return false;
  }
  tStatus status;
  bool ok = false;
  if (hub != nullptr) {
    sim::HubTargets targets(*hub, status);
    const qxifw::ContextInterface* root = hub->getRootContext(status);
    qxifw::InstructionTarget* target = hub->getInstructionTarget(status);
    // The way down from the root: the shared block first, then the routing matrix inside it.
    const qxifw::PathElement path[] = {{qxpxiroutingmatrix::kSharedBlockUID, 0}, {qxpxiroutingmatrix::kRoutingMatrixUID, 0}};
    const qxifw::ContextInterface* element = qxifw::followPath(root, path, 2, status);
    if (element != nullptr && target != nullptr) {
      const qxifw::ContextInfo info = element->getInfo(status);
      // What the engine control builds: the host with route caching; what the device core builds on it.
      std::optional<PxiTriggerRoutingHost> host;
      // The programmer keeps working on this host through a pointer. Being an optional of the
      // enclosing block, the host is destroyed only after the deletes below.
      host.emplace(*target, *element, true, status);
      auto* programmer = new (status, true) PxiRouteProgrammer(&*host);
      // The expected version is set only if the major version matches. On a mismatch the step
      // carries on with the host unbound and says so in the report.
      const bool bind = host->getMajorVersion() == qxpxiroutingmatrix::expectedRoutingMatrixVersion.majorVersion;
      auto* resources = new (status, true) topWqtReferenceFpga::RoutingResources(programmer, status);
      if (bind) host->setExpectedVersion(qxpxiroutingmatrix::expectedRoutingMatrixVersion);
      if (resources != nullptr) {
        sim::report(kStep,
                    "PXI trigger routing matrix: element %u version %u (oldest %u), major version %u, line "
                    "counts %u/%u/%u/%u, expected version %s, host status %s",
                    static_cast<unsigned>(info.UID), static_cast<unsigned>(info.version),
                    static_cast<unsigned>(info.oldestCompatibleVersion), host->getMajorVersion(), host->getLineCount(0),
                    host->getLineCount(1), host->getLineCount(2), host->getLineCount(3), bind ? "bound" : "not bound",
                    sim::statusText(host->getHostStatus().getCode(), kAnswered).c_str());
        const qxark::TopographyInfo& topography = resources->getTopInfo();
        sim::report(kStep, "topography %s: %u terminals, %u edges, %u groups", topography.name,
                    topography.terminalCount, topography.edgeCount, topography.groupCount);
      }
      auto* manager = new (status, true) qxark::RoutingResourcesManager(status);
      if (manager != nullptr) manager->setRoutingResources(resources);
      auto* session = new (status, true) qxark::RoutingSession(manager, status);
      // The status has gathered everything since the hub's targets, so this one test guards the
      // use of session and resources in the other branch.
      if (status.isFatal()) {
        sim::report(kStep, "routing not built: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
      } else {
        ok = useSession(*session, matrix, resources->getTopInfo());
      }
      // Taken down in reverse order of building, as each object was given a pointer to the one
      // before it. The manager lets go of the resources before they are deleted. Deleting null
      // does nothing, so the same lines serve a build that stopped halfway.
      delete session;
      if (manager != nullptr) manager->clearRoutingResources();
      delete manager;
      delete resources;
      delete programmer;
      // Read after the teardown, so the count includes the writes made while releasing. It is
      // reported only and does not change the result.
      sim::report(kStep, "routing released; writes that changed the enable bit and the selector at once: %llu",
                  static_cast<unsigned long long>(matrix.brokenEnableSequences()));
    } else {
      sim::report(kStep, "routing matrix not found: status %s", sim::statusText(status.getCode(), kAnswered).c_str());
    }
  }
  return ok;
}

sim::StepRegistration routing(700, kStep, runRouting, addOptions);

} // namespace
} // namespace step_routing
