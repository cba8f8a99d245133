// The static initialisers of the driver, one per static object, in initialiser-table order.
// Each is defined beside the object it sets up.
#pragma once

namespace nQX9713K000::nQXAPAL000 {

void initializeDspBlockConstants();            // 1: DSP block identifiers and fixed-point formats
void initializePrimitiveComponentIds();        // 2: the primitive manager's component identifiers
void initializeRoutingMatrixVersion();         // 3: the routing matrix's expected version {1, 1, 1}
void initializeInstructionFifoPathElements();  // 4: the instruction-FIFO subsystem's path elements
void initializeNullReservationToken0();        // 5 to 10: the reservation manager's null tokens
void initializeNullReservationToken1();
void initializeNullReservationToken2();
void initializeNullReservationToken3();
void initializeNullReservationToken4();
void initializeNullReservationToken5();
void initializeFlashSizeTable();               // 11: the flash size table
void initializeZeroVersion();                  // 12: the zero version object (destructor on the exit list)
void initializeGlobalTrace();                  // 13: the global trace (destructor on the exit list)
void initializeConsoleTraceDestination();      // 14: the console trace destination's destructor

} // namespace nQX9713K000::nQXAPAL000
