// The per-device lock of the FPGA-session interface. Readers (the per-request operations) run
// together; a writer (an operation that changes the FPGA as a whole) runs alone. A reader that
// meets no writer costs one atomic increment, one load and one atomic decrement; a waiting writer
// holds back new readers.
//
// The reader count and the writer flag form a Dekker pair: a writer stores the flag before its
// atomic decrement, a reader loads the flag after its atomic increment, and both atomics are full
// barriers, so one of them sees the other. The reader-exit mutex orders the last reader's opening of
// the readers-drained gate against a writer's closing of it at release.
//
// Lock order inside: writer mutex, reader-exit mutex, a gate's spin lock. Callers never take the
// lock as a reader while they hold it as the writer, never take it again as a reader while a writer
// may be waiting, and never nest writer acquisitions.
//
// A writer whose readers may wait without a limit takes the writer side in two steps: holdOffReaders
// (the writer mutex, and new readers wait from then on), then waitForReaders once it has ended the
// waits of the readers inside. Between the two nothing can lift what it ended: readers that come now
// wait for it, and writers before it are done. abandonWriter gives the side up instead.
#pragma once

#include <stdint.h>

#include "platform/status/status.h"
#include "platform/sync/event.h"
#include "platform/sync/mutex.h"

namespace qxvyr {

class ReaderWriterLockBase {
public:
  // Creation failures of a mutex or a gate's spin lock set -52000; the lock is unusable then.
  explicit ReaderWriterLockBase(nQXAPALS100::tStatus& status);
  virtual ~ReaderWriterLockBase();
  ReaderWriterLockBase(const ReaderWriterLockBase&) = delete;
  ReaderWriterLockBase& operator=(const ReaderWriterLockBase&) = delete;

  // The reader's path without a writer is inline: one atomic increment and one load, one atomic
  // decrement.
  void acquireReader() {
    __atomic_add_fetch(&readerCount_, 1, __ATOMIC_SEQ_CST);
    if (__atomic_load_n(&writerFlag_, __ATOMIC_SEQ_CST) != 0) backOffForWriter();
  }
  void releaseReader() {
    if (__atomic_fetch_sub(&readerCount_, 1, __ATOMIC_SEQ_CST) == 1) leaveAfterWriterArrived();
  }
  void acquireWriter() {
    holdOffReaders();
    waitForReaders();
  }
  // The writer mutex taken and new readers held off; the readers inside go on.
  void holdOffReaders();
  // After holdOffReaders: waits until the readers inside have left; the writer side is held then.
  void waitForReaders();
  // After holdOffReaders instead of waitForReaders: the readers held off go on, as after a release.
  void abandonWriter();
  void releaseWriter();

  // The state, for diagnostics and tests: free is count 1, flag 0, drained gate closed, writer-done
  // gate open.
  int32_t getReaderCount() const { return __atomic_load_n(&readerCount_, __ATOMIC_SEQ_CST); }
  uint32_t getWriterFlag() const { return __atomic_load_n(&writerFlag_, __ATOMIC_SEQ_CST); }
  bool isReadersDrainedOpen() { return readersDrained_.getCount() != 0; }
  bool isWriterDoneOpen() { return writerDone_.getCount() != 0; }

private:
  // A reader that met a writer: it steps back out of the writer's way, waits until the writer is
  // done and tries again, until it holds the lock.
  void backOffForWriter();
  // The last reader to leave after a writer removed the bias.
  void leaveAfterWriterArrived();
  // Under the reader-exit mutex: one reader less; the last one opens the readers-drained gate.
  void leaveAsLastReaderCandidate();

  nQX9713K000::nQXAPAL000::tMutex writerMutex_;
  nQX9713K000::nQXAPAL000::tMutex readerExitMutex_;
  nQX9713K000::nQXAPAL000::tEvent readersDrained_;
  nQX9713K000::nQXAPAL000::tEvent writerDone_;
  int32_t readerCount_;
  uint32_t writerFlag_;
};

class ReaderWriterLock : public ReaderWriterLockBase {
public:
  explicit ReaderWriterLock(nQXAPALS100::tStatus& status) : ReaderWriterLockBase(status) {}
  ~ReaderWriterLock() override;
};

// Holds a lock as a reader or as the writer for a scope.
class ReaderLock {
public:
  explicit ReaderLock(ReaderWriterLockBase& lock) : lock_(lock) { lock_.acquireReader(); }
  ~ReaderLock() { lock_.releaseReader(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

private:
  ReaderWriterLockBase& lock_;
};

class WriterLock {
public:
  explicit WriterLock(ReaderWriterLockBase& lock) : lock_(lock) { lock_.acquireWriter(); }
  // endWaits() runs once new readers are held off, before the writer waits for those inside.
  template <class EndWaits>
  WriterLock(ReaderWriterLockBase& lock, EndWaits&& endWaits) : lock_(lock) {
    lock_.holdOffReaders();
    endWaits();
    lock_.waitForReaders();
  }
  ~WriterLock() { lock_.releaseWriter(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

private:
  ReaderWriterLockBase& lock_;
};

} // namespace qxvyr
