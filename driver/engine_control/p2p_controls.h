// The engine side of peer-to-peer streaming and of user generation: enables, counts, strobes and
// status on the engine register maps (borrowed). The controls keep no state of their own; the
// maps' shadows are the state. Callers hold the device's request serialisation; the abort waits
// sleep in the calling thread.
#pragma once

#include <stdint.h>

#include "regmaps/WQTAcquisitionRegisters.h"
#include "regmaps/WQTGenerationRegisters.h"

namespace wqtifwprim {

using tStatus = nQXAPALS100::tStatus;

inline constexpr char kAcqP2PControlFile[] = "source/shared/WQTIFWPrimitives/p2p/AcqP2PControl";
inline constexpr char kGenP2PControlFile[] = "source/shared/WQTIFWPrimitives/p2p/GenP2PControl";

// The peer-to-peer source of the acquisition engine. Endpoint numbers are not used: the engine has
// one endpoint. Every write is conditional (changed or dirty).
class AcqP2PControl {
public:
  explicit AcqP2PControl(nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& map) : map_(map) {}
  virtual ~AcqP2PControl() = default;

  virtual void setEnabled(uint32_t endpoint, bool enable, tStatus& status);
  virtual void abortSource(tStatus& status);
  virtual uint32_t getEndpointSize(uint32_t endpoint, tStatus& status);
  virtual void initiateSource(tStatus& status);
  virtual uint32_t getMostSamplesInSource(uint32_t endpoint, tStatus& status);
  virtual void setOnboardMemoryEnabled(bool enable, tStatus& status);
  virtual bool getHasOverflowed(uint32_t endpoint, tStatus& status);
  // A negative count gives -52005 and is still returned.
  virtual int64_t getSamplesTransferred(uint32_t endpoint, tStatus& status);
  virtual uint32_t getSamplesInEndpoint(uint32_t endpoint, tStatus& status);
  virtual void setNumberOfSamplesToWrite(int64_t count, tStatus& status);
  virtual bool checkAcquisitionStatus(tStatus& status);

private:
  nWQTAcquisitionRegisters::tWQTAcquisitionRegisters& map_;
};

// The peer-to-peer sink of the generation engine; the first four operations sit in the slots of the
// source's.
class GenP2PControl {
public:
  explicit GenP2PControl(nWQTGenerationRegisters::tWQTGenerationRegisters& map) : map_(map) {}
  virtual ~GenP2PControl() = default;

  virtual void setEnabled(uint32_t endpoint, bool enable, tStatus& status);
  // Strobes both abort bits, then waits up to 1000 ms for the FIFO to drain (-52007).
  virtual void abortSink(tStatus& status);
  virtual uint32_t getEndpointSize(uint32_t endpoint, tStatus& status);
  virtual void initiateSink(tStatus& status);
  virtual uint32_t getSpaceAvailableInSink(uint32_t endpoint, tStatus& status);
  virtual uint32_t getMostSpaceAvailableInSink(uint32_t endpoint, tStatus& status);
  virtual uint32_t getSampleQuantum(uint32_t endpoint, tStatus& status);
  virtual void setNumberOfSamplesToRead(uint32_t endpoint, int64_t count, tStatus& status);
  // A level above 2^32 - 1 gives -52005 before anything is written.
  virtual void programEndpointFullnessTrigger(uint32_t endpoint, int64_t level, tStatus& status);
  // False with an error on entry.
  virtual bool getP2PStatusFlag(tStatus& status);
  // True with an error on entry.
  virtual bool getGenerationDone(tStatus& status);

private:
  nWQTGenerationRegisters::tWQTGenerationRegisters& map_;
};

// User generation on the generation engine. Nothing happens while register 113 says user generation
// is not available (read when built, refreshed by checkGenerationStatus). Every write is forced.
class UserGenControl {
public:
  UserGenControl(nWQTGenerationRegisters::tWQTGenerationRegisters& map, tStatus& status);
  virtual ~UserGenControl() = default;

  virtual void initiate(tStatus& status);
  // Pulses both abort bits, waits up to 1000 ms for the user FIFO to drain, then clears the enable.
  virtual void abort(tStatus& status);
  virtual void checkGenerationStatus(uint32_t& statusFlag, uint32_t& done, tStatus& status);

  bool isAvailable() const { return (map_.generationUserStatusRegType.getRegister() & 1) != 0; }

private:
  nWQTGenerationRegisters::tWQTGenerationRegisters& map_;
};

} // namespace wqtifwprim
