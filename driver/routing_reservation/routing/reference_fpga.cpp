/*
 * Supplies the generic routing resources with the reference FPGA's topography table and with the
 * terminal and edge records it works on.
 */
#include "routing_reservation/routing/reference_fpga.h"

#include "routing_reservation/routing/routing_buffer.h"

namespace topWqtReferenceFpga {

RoutingResources::RoutingResources(qxark::RouteProgrammerInterface* programmer, nQXAPALS100::tStatus& status)
    : RoutingResources(programmer, qxark::AllocHelper{nQX9713K000::routingBufferResizeFn, nullptr}, status) {}

RoutingResources::RoutingResources(qxark::RouteProgrammerInterface* programmer, qxark::AllocHelper allocHelper,
                                   nQXAPALS100::tStatus& status)
    : qxark::RoutingResources(kTopographyInfo, programmer, allocHelper, status) {
  // The record arrays are members of this class and do not exist yet while the base constructor
  // runs, so they are attached only here.
  topography_.attach(terminals_, edges_);
}

// The routes go while the records they count on are still here.
RoutingResources::~RoutingResources() { releaseAllRoutes(); }

} // namespace topWqtReferenceFpga
