// Reservation: the device's reservation composite with the five policies of this board registered
// as the primitives register them, and two sessions' clients. Client A holds the ADC's exclusive
// resource; client B, having deployed its clock settings, asks for the reference clock source and
// that resource (or the list given with --reserve) and is refused while A holds it, then admitted
// once A is gone. After B the idle tracker must have no identifier left.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "kalsim/idle_tracker.h"
#include "routing_reservation/reservation/exclusive_reservation_policy.h"
#include "routing_reservation/reservation/reservation_client.h"
#include "routing_reservation/reservation/shared_reservation_policy.h"
#include "sim_steps.h"

namespace step_reserve {
namespace {

// The parts of the driver whose codes the step prints: reservation.
constexpr sim::Parts kAnswered = sim::Part::Reservation;

using BasecardConfigV1ki::ReferenceClockSourceSettings;
using nQXAPALS100::tStatus;
using rfkyoreserve::kExclusiveResourceHeld;
using rfkyoreserve::kReferenceClockConflict;
using rfkyoreserve::kReservationFailure;
using ClockPolicy = rfkyoreserve_impl::SharedReservationSingleSettingsDeployPolicy<ReferenceClockSourceSettings>;
using ExportPolicy = rfkyoreserve_impl::SharedReservationMultipleSettingsDeployPolicy<bool>;

constexpr char kStep[] = "reserve";
// The second name is the resource client A takes, so with the default list B's first attempt runs
// into A's hold and the second one runs after A is gone.
constexpr char kDefaultList[] = "Reference Clock Source,QX-KWAL Exclusive Resource";

// The descriptors client B reserves, comma-separated (--reserve).
std::string requested = kDefaultList;

// The descriptors of the policies the step registers, in registration order.
constexpr const char* kDescriptors[] = {"QX-KWAL Exclusive Resource", "QX-KWEG Exclusive Resource",
                                        "Reference Clock Source", "Reference Clock Export To Ref Out",
                                        "Reference Clock Export To Cal Synth"};

// Quotes the whole table on one line, so the help text and checkList's error name the same
// policies that the registration uses.
std::string descriptorNames() {
  std::string names;
  for (const char* name : kDescriptors) names += (names.empty() ? "\"" : ", \"") + std::string(name) + "\"";
  return names;
}

// Every descriptor of the list must be one the step registers a policy under.
std::string checkList(const std::string& list) {
  // Names are compared exactly as typed: in "Reference Clock Source, QX-KWEG Exclusive Resource"
  // descriptor 2 is rejected, because the space after the comma stays part of it.
  std::istringstream input(list);
  std::string descriptor;
  size_t count = 0;
  while (std::getline(input, descriptor, ',')) {
    ++count;
    if (descriptor.empty()) return "descriptor " + std::to_string(count) + " is empty";
    bool known = false;
    for (const char* name : kDescriptors) known = known || descriptor == name;
    if (!known) {
      // At most 64 characters of the unknown name are echoed, with "..." when it was cut; a name
      // of exactly 64 is shown whole.
      return "descriptor " + std::to_string(count) + " \"" + descriptor.substr(0, 64) +
             (descriptor.size() > 64 ? "...\"" : "\"") + " names no policy; the policies are " + descriptorNames();
    }
  }
  // getline yields no empty item after a final comma, so "Reference Clock Source," gets through
  // the loop and is caught only here. An empty list yields no item at all; testing count first
  // keeps back() from being called on an empty string.
  if (count == 0 || list.back() == ',') return "the list needs at least one descriptor and none may be empty";
  return "";
}

void addOptions(sim::Options& options, sim::Context&) {
  options.text("--reserve", "DESCRIPTOR[,DESCRIPTOR...]", requested,
               "The policies client B reserves, by descriptor, while client A holds \"QX-KWAL Exclusive Resource\"; "
               "the policies: " + descriptorNames(),
               checkList);
}

void reportStatus(const char* what, const tStatus& status) {
  sim::report(kStep, "%s: %s", what, sim::statusText(status.getCode(), kAnswered).c_str());
}

// Entries 0 and 1 come out as "[0, 1]", an empty list as "[]".
std::string joined(const rfkyoreserve::DirtinessList& dirtiness) {
  std::ostringstream text;
  for (size_t i = 0; i < dirtiness.size(); ++i) text << (i == 0 ? "" : ", ") << dirtiness[i];
  return "[" + text.str() + "]";
}

// The policy IDs of a comma-separated list of descriptors; false (with the lookup's status
// reported) at the first descriptor no policy is registered under.
bool resolve(rfkyoreserve_impl::ReservationClient& client, const std::string& descriptors,
             rfkyoreserve::PolicyList& list) {
  // IDs are appended in the order of the text and the list is not cleared first. On false it still
  // holds the IDs found before the failing descriptor, so the caller must not reserve it.
  std::istringstream input(descriptors);
  std::string descriptor;
  while (std::getline(input, descriptor, ',')) {
    // A new status for each descriptor, so the code tested below belongs to this lookup alone.
    tStatus status;
    const rfkyoreserve::ReservationPolicyID id = client.findReservationPolicyID(descriptor.c_str(), status);
    if (status.isFatal()) {
      sim::report(kStep, "no policy is registered as \"%s\"", descriptor.c_str());
      reportStatus("lookup", status);
      return false;
    }
    list.push_back(id, status);
    sim::report(kStep, "  \"%s\" is policy %u", descriptor.c_str(), id.value);
  }
  return true;
}

// B reserves its list; true when admitted.
bool reserveForB(rfkyoreserve_impl::ReservationClient& b, const rfkyoreserve::PolicyList& list) {
  // Status, dirtiness and error info start fresh on each call, so a refused first attempt leaves
  // nothing behind that could affect the second.
  tStatus status;
  rfkyoreserve::DirtinessList dirtiness;
  rfkyoreserve::ReserveErrorInfo error{};
  b.reserve(list, dirtiness, error, status);
  // A refusal is an ordinary outcome for the caller, which may try again. The holder's number can
  // be matched with the client IDs printed before.
  if (status.isFatal()) {
    sim::report(kStep, "client B refused: policy %u is held by client %u", error.failingPolicyID.value,
                error.holderID.value);
    reportStatus("reserve", status);
    return false;
  }
  sim::report(kStep, "client B holds its list; dirtiness %s", joined(dirtiness).c_str());
  return true;
}

bool runReservation() {
  // Collects the outcome of registration, client construction, A's reservation and the deployed
  // settings; it is tested after the policies and again before B's turn. B's attempts use a status
  // of their own, so the expected refusal does not end the step.
  tStatus status;
  // Locals are destroyed in reverse order: declared first, the resources outlive the policies
  // registered with them and the clients built on them.
  rfkyoreserve_impl::ReservationClientExternalResources resources(kReservationFailure, kReservationFailure,
                                                                  kReservationFailure, kReservationFailure,
                                                                  kReservationFailure, kReservationFailure, true);
  // The policies take their names from kDescriptors by index, so reordering that array renames
  // them. This one must keep entry 0, the resource that client A's report names.
  rfkyoreserve_impl::ExclusiveReservationPolicy adc(kDescriptors[0], kExclusiveResourceHeld,
                                                    kReservationFailure, kReservationFailure, kReservationFailure,
                                                    kReservationFailure, kReservationFailure, status);
  rfkyoreserve_impl::ExclusiveReservationPolicy dac(kDescriptors[1], kExclusiveResourceHeld,
                                                    kReservationFailure, kReservationFailure, kReservationFailure,
                                                    kReservationFailure, kReservationFailure, status);
  ClockPolicy clock(kDescriptors[2], kReservationFailure, kReservationFailure, kReservationFailure,
                    kReservationFailure, kReservationFailure, kReferenceClockConflict, status);
  ExportPolicy refOut(kDescriptors[3], kReservationFailure, kReservationFailure,
                      kReservationFailure, kReservationFailure, kReservationFailure, status);
  ExportPolicy calSynth(kDescriptors[4], kReservationFailure, kReservationFailure,
                        kReservationFailure, kReservationFailure, kReservationFailure, status);
  // The order of this table is the registration order, and A's reservation below depends on adc
  // being its first entry.
  const struct {
    rfkyoreserve::iReservationPolicy* policy;
    const char* kind;
  } policies[] = {{&adc, "exclusive"},
                  {&dac, "exclusive"},
                  {&clock, "shared, one setting"},
                  {&refOut, "shared, settings combined"},
                  {&calSynth, "shared, settings combined"}};
  for (const auto& entry : policies) {
    const rfkyoreserve::ReservationPolicyID id = resources.getReservationManager().registerPolicy(entry.policy, status);
    sim::report(kStep, "policy %u: \"%s\" (%s)", id.value, entry.policy->getDescriptor(), entry.kind);
  }
  // Tested once after the loop, so a line is printed for each policy even when a registration
  // fails.
  if (status.isFatal()) {
    reportStatus("registration", status);
    return false;
  }

  // An optional lets A be destroyed in mid-function with reset(), while B, the policies and the
  // resources live on.
  std::optional<rfkyoreserve_impl::ReservationClient> a;
  a.emplace("client A", resources, status);
  rfkyoreserve_impl::ReservationClient b("client B", resources, status);
  const rfkyoreserve::ReservationClientID idA = a->getReservationClientID();
  const rfkyoreserve::ReservationClientID idB = b.getReservationClientID();
  sim::report(kStep, "client A is %u, client B is %u", idA.value, idB.value);
  rfkyoreserve::PolicyList adcOnly;
  // The literal 1 counts on the manager numbering from 1 and on adc being registered first. With
  // another entry in front, A would hold a different policy than its report names.
  adcOnly.push_back(rfkyoreserve::ReservationPolicyID{1}, status);
  rfkyoreserve::DirtinessList dirtiness;
  rfkyoreserve::ReserveErrorInfo error{};
  a->reserve(adcOnly, dirtiness, error, status);
  reportStatus("client A reserves \"QX-KWAL Exclusive Resource\"", status);

  const ReferenceClockSourceSettings settings{ReferenceClockSourceSettings::kRefIn, 0, 10000000};
  // The settings go to the policy objects directly, under B's ID. They have to be in place before
  // reserveForB, which hands over policy IDs and no settings.
  clock.deploySettings(idB, settings, status);
  refOut.deploySettings(idB, false, status);
  calSynth.deploySettings(idB, false, status);
  sim::report(kStep, "client B deploys clock settings (source RefIn, calDac 0, freq 10000000 Hz)");
  if (status.isFatal()) {
    reportStatus("client A and B", status);
    return false;
  }

  sim::report(kStep, "client B reserves %s", requested.c_str());
  rfkyoreserve::PolicyList list;
  if (!resolve(b, requested, list)) return false;
  // Admission is possible already here: a list without A's resource, such as "Reference Clock
  // Source" alone, does not touch what A holds.
  bool admitted = reserveForB(b, list);
  a.reset();
  sim::report(kStep, "client A destroyed; live tracker identifiers: %zu", kalsim::idleTracker::liveIds().size());
  // Tried again only after a refusal, so a list admitted the first time is not reserved twice.
  // Success at either attempt passes.
  if (!admitted) admitted = reserveForB(b, list);
  if (!admitted) return false;
  return true;
}

// The clients are gone with the step's scope; the tracker must have forgotten them.
bool reservation(sim::Context&) {
  // The scenario is a function of its own so that B is destroyed on its return, also on the early
  // returns; a count taken inside it would still see B alive.
  const bool ok = runReservation();
  const size_t live = kalsim::idleTracker::liveIds().size();
  sim::report(kStep, "client B destroyed; live tracker identifiers: %zu", live);
  return ok && live == 0;
}

sim::StepRegistration reserve(650, kStep, reservation, addOptions, {.needs = ""});

} // namespace
} // namespace step_reserve
