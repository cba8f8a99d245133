// Initialisers of static objects whose subsystems are not part of the driver yet. Each moves to
// the file of the object it sets up when that object lands.
#include "platform/runtime/initializers.h"

namespace nQX9713K000::nQXAPAL000 {

void initializeDspBlockConstants() {}
void initializePrimitiveComponentIds() {}
void initializeRoutingMatrixVersion() {}
void initializeNullReservationToken0() {}
void initializeNullReservationToken1() {}
void initializeNullReservationToken2() {}
void initializeNullReservationToken3() {}
void initializeNullReservationToken4() {}
void initializeNullReservationToken5() {}
void initializeFlashSizeTable() {}

} // namespace nQX9713K000::nQXAPAL000
