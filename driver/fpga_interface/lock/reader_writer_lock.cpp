#include "fpga_interface/lock/reader_writer_lock.h"

namespace qxvyr {

using nQX9713K000::nQXAPAL000::tAutoLock;
using nQX9713K000::nQXAPAL000::tMutex;

// Both gates are manual: an open gate lets every waiter through. The readers-drained gate starts
// closed, the writer-done gate open; the count carries the bias of 1 while no writer is present.
ReaderWriterLockBase::ReaderWriterLockBase(nQXAPALS100::tStatus& status)
    : writerMutex_(status), readerExitMutex_(status), readersDrained_(false, 0, status), writerDone_(false, 1, status),
      readerCount_(1), writerFlag_(0) {}

ReaderWriterLockBase::~ReaderWriterLockBase() {}

void ReaderWriterLockBase::leaveAsLastReaderCandidate() {
  tAutoLock<tMutex> exit(readerExitMutex_);
  if (__atomic_fetch_sub(&readerCount_, 1, __ATOMIC_SEQ_CST) == 1) readersDrained_.release();
}

void ReaderWriterLockBase::backOffForWriter() {
  do {
    leaveAsLastReaderCandidate();
    writerDone_.waitForever();
    __atomic_add_fetch(&readerCount_, 1, __ATOMIC_SEQ_CST);
  } while (__atomic_load_n(&writerFlag_, __ATOMIC_SEQ_CST) != 0);
}

// A writer has taken the bias away and this was the last reader: leave again under the reader-exit
// mutex, so that the open cannot overtake the writer's release.
void ReaderWriterLockBase::leaveAfterWriterArrived() {
  __atomic_add_fetch(&readerCount_, 1, __ATOMIC_SEQ_CST);
  leaveAsLastReaderCandidate();
}

// While the bias stays, no reader's exit reaches 0: the readers-drained gate stays closed until the
// writer takes the bias away.
void ReaderWriterLockBase::holdOffReaders() {
  writerMutex_.acquire();
  writerDone_.close();
  __atomic_store_n(&writerFlag_, 1u, __ATOMIC_SEQ_CST);
}

void ReaderWriterLockBase::waitForReaders() {
  if (__atomic_fetch_sub(&readerCount_, 1, __ATOMIC_SEQ_CST) == 1) {
    readersDrained_.release();
  } else {
    readersDrained_.waitForever();
  }
}

// The bias never left, so the drained gate is still closed.
void ReaderWriterLockBase::abandonWriter() {
  readerExitMutex_.acquire();
  __atomic_store_n(&writerFlag_, 0u, __ATOMIC_SEQ_CST);
  writerDone_.release();
  readerExitMutex_.release();
  writerMutex_.release();
}

void ReaderWriterLockBase::releaseWriter() {
  readerExitMutex_.acquire();
  __atomic_add_fetch(&readerCount_, 1, __ATOMIC_SEQ_CST);
  readersDrained_.close();
  __atomic_store_n(&writerFlag_, 0u, __ATOMIC_SEQ_CST);
  writerDone_.release();
  readerExitMutex_.release();
  writerMutex_.release();
}

ReaderWriterLock::~ReaderWriterLock() {}

} // namespace qxvyr
