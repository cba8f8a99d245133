// Bodies of the test table's operations (tools/request_gen/tests/test_operations.txt): each counts
// its run, calls the test's hook and answers from its request, so that a test sees whether, how
// often and with which status an operation ran.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "request_interface/request_frame.h"
#include "request_interface/test_operations.h"

namespace reqtest {

using nQX9713K000::nQXAPAL000::tEventDescriptor;
using nQX9713K000::nQXAPAL000::tStatus;

// One record shared by the bodies of all the operations here. The two counters are atomic, so one
// thread can read them while a body runs on another; the hook is a plain std::function without a
// lock, so it must be set or cleared while no body is running.
struct Observer {
  // Counts runs over all operations together and is not reset in these bodies, so a test compares
  // it with the value before its request or sets it back itself.
  std::atomic<int> runs{0};
  // Code of the body that started last. It is stored separately from runs, so with bodies running
  // at once the two need not belong to the same run.
  std::atomic<uint32_t> lastCode{0};
  // Runs inside every body, with the request's local status (a test may set a code or block here).
  std::function<void(const tEventDescriptor&, tStatus&)> hook;
};

// A static inside an inline function is one object for the whole program, however many source
// files include the header, so a test and the bodies compiled elsewhere see the same counters.
inline Observer& observer() {
  static Observer instance;
  return instance;
}

// Count and code are stored before the hook is called, so while a hook blocks inside a body
// another thread can already see that the operation has begun.
inline void observe(uint32_t code, const tEventDescriptor& descriptor, tStatus& status) {
  observer().runs.fetch_add(1);
  observer().lastCode.store(code);
  // The hook may be empty, and calling an empty std::function throws, hence the test first.
  if (observer().hook) observer().hook(descriptor, status);
}

// The value comes back plus one.
template <class Op>
struct ValueBody {
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const tEventDescriptor& descriptor, const typename Op::Request& request,
                  typename Op::Response& response, tStatus& status) {
    // Op::kCode tells the operations apart, since they share this one body. A code the hook sets
    // does not end the run: the response is still filled in below.
    observe(Op::kCode, descriptor, status);
    // A request value of 41 is answered with 42, so an answer that merely echoes the request, or
    // one left at zero, can be told from a real run.
    response.value = request.value + 1;
  }
};

} // namespace reqtest

namespace nQX9713K000 {

// These specializations must be declared before anything instantiates tOperationBody for the same
// operation. Each inherits run from a ValueBody of its own, which takes the request type, response
// type and code from that operation.
template <> struct tOperationBody<nReqTest::reqtest_level0> : reqtest::ValueBody<nReqTest::reqtest_level0> {};
template <> struct tOperationBody<nReqTest::reqtest_level1> : reqtest::ValueBody<nReqTest::reqtest_level1> {};
template <> struct tOperationBody<nReqTest::reqtest_level2> : reqtest::ValueBody<nReqTest::reqtest_level2> {};
template <> struct tOperationBody<nReqTest::reqtest_level3> : reqtest::ValueBody<nReqTest::reqtest_level3> {};
template <> struct tOperationBody<nReqTest::reqtest_level4> : reqtest::ValueBody<nReqTest::reqtest_level4> {};
template <>
struct tOperationBody<nReqTest::reqtest_level4NoList> : reqtest::ValueBody<nReqTest::reqtest_level4NoList> {};
template <> struct tOperationBody<nReqTest::reqtest_io> : reqtest::ValueBody<nReqTest::reqtest_io> {};
template <> struct tOperationBody<nReqTest::reqtest_none> : reqtest::ValueBody<nReqTest::reqtest_none> {};
template <> struct tOperationBody<nReqTest::reqtest_mutex> : reqtest::ValueBody<nReqTest::reqtest_mutex> {};
template <> struct tOperationBody<nReqTest::reqtest_wide> : reqtest::ValueBody<nReqTest::reqtest_wide> {};

template <>
struct tOperationBody<nReqTest::reqtest_byField> {
  using Op = nReqTest::reqtest_byField;
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const reqtest::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, reqtest::tStatus& status) {
    reqtest::observe(Op::kCode, descriptor, status);
    // The selector comes back unchanged, so the test sees which selector the body received.
    response.value = request.selector;
  }
};

template <>
struct tOperationBody<nReqTest::reqtest_statusFirst> {
  using Op = nReqTest::reqtest_statusFirst;
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const reqtest::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, reqtest::tStatus& status) {
    reqtest::observe(Op::kCode, descriptor, status);
    // The flag is echoed as it arrived, which shows that it was read from the right place in the
    // request.
    response.value = request.flag;
  }
};

template <>
struct tOperationBody<nReqTest::reqtest_statusNone> {
  using Op = nReqTest::reqtest_statusNone;
  static constexpr bool kWired = true;
  // Neither request nor response is touched: a run shows only in the observer and in what the hook
  // does to the status.
  template <class Interface>
  static void run(Interface&, const reqtest::tEventDescriptor& descriptor, const Op::Request&, Op::Response&,
                  reqtest::tStatus& status) {
    reqtest::observe(Op::kCode, descriptor, status);
  }
};

// Sums the first (at most 64) bytes of the caller's buffer of count elements of unit bytes.
template <>
struct tOperationBody<nReqTest::reqtest_memory> {
  using Op = nReqTest::reqtest_memory;
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const reqtest::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, reqtest::tStatus& status) {
    reqtest::observe(Op::kCode, descriptor, status);
    // The result is not checked here; the same status goes on into the read, and one test after it
    // covers the hook, the buffer and the read.
    const nQXAPAL000::tUserBuffer buffer = requestBuffer(descriptor, request.buffer, request.count, request.unit, status);
    uint8_t bytes[64] = {};
    // Limits the read to the local array: 3 elements of 4 bytes give 12 bytes, 100 elements of 1
    // byte give 64.
    const uint64_t size = buffer.getSize() < sizeof bytes ? buffer.getSize() : sizeof bytes;
    buffer.read(0, bytes, size, status);
    // Leaves the sum untouched on a fatal status, so bytes that were not read are never added up.
    if (status.isFatal()) return;
    // Adds to what response.sum already holds; starting from 0, the bytes 1, 2 and 3 give 6. An
    // empty buffer adds nothing.
    for (uint64_t index = 0; index < size; ++index) response.sum += bytes[index];
  }
};

// The pair comes back with its second member plus one.
template <>
struct tOperationBody<nReqTest::reqtest_record> {
  using Op = nReqTest::reqtest_record;
  static constexpr bool kWired = true;
  template <class Interface>
  static void run(Interface&, const reqtest::tEventDescriptor& descriptor, const Op::Request& request,
                  Op::Response& response, reqtest::tStatus& status) {
    reqtest::observe(Op::kCode, descriptor, status);
    // The members are answered differently so that a swap shows: the pair 7, 9 comes back as 7,
    // 10.
    response.pair.first = request.pair.first;
    response.pair.second = request.pair.second + 1;
  }
};

} // namespace nQX9713K000
