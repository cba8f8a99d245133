// The container library against its standard counterparts: Vector appends, Map insertion and
// lookup, HashSet insertion and lookup. Kernel-heap blocks come from the platform layer's heap
// (malloc behind a fault-injection check and counters), the standard containers' from operator new.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "platform/containers/hash_set.h"
#include "platform/containers/map.h"
#include "platform/containers/vector.h"
#include "qxkal/kal.h"
#include "ratios.h"

namespace {

using nQXAPALS100::tStatus;

// The same seed gives the same sequence, so the two benchmarks of a pair work on identical keys in
// identical order. Duplicates are not removed: 100000 draws from 2^32 values hold about one
// repeated pair on average, so a container can end up slightly smaller than count.
std::vector<uint32_t> randomKeys(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint32_t> keys(count);
  for (uint32_t& key : keys) key = random();
  return keys;
}

// ---- The heaps under the containers -----------------------------------------------------------

void BM_KernelHeapBlock(benchmark::State& state) {
  for (auto _ : state) {
    void* block = nQXKAL100_malloc(40);
    // Makes the pointer observable, so the compiler cannot treat the block as unused and drop the
    // work being timed.
    benchmark::DoNotOptimize(block);
    nQXKAL100_free(block);
  }
}
BENCHMARK(BM_KernelHeapBlock);

void BM_OperatorNewBlock(benchmark::State& state) {
  for (auto _ : state) {
    // Has to stay at the 40 bytes that BM_KernelHeapBlock requests, or the ratio would compare
    // different block sizes.
    void* block = ::operator new(40);
    benchmark::DoNotOptimize(block);
    ::operator delete(block);
  }
}
BENCHMARK(BM_OperatorNewBlock);

// ---- Vector push_back ---------------------------------------------------------------------------

void BM_QxVectorPushBack(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    tStatus status;
    // Constructed inside the timed loop with nothing reserved: each iteration starts empty and
    // also pays for growth and for the destructor.
    qxhtl::Vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(i, status);
    benchmark::DoNotOptimize(v.data());
  }
  // Counts elements, not loop passes: 1000 iterations at Arg(16) report 16000 items, which makes
  // the rates of different sizes comparable.
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_QxVectorPushBack)->Arg(16)->Arg(1000)->Arg(100000);

void BM_StdVectorPushBack(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(i);
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// Keep these sizes equal to those of BM_QxVectorPushBack, so that each run has a counterpart with
// the same element count.
BENCHMARK(BM_StdVectorPushBack)->Arg(16)->Arg(1000)->Arg(100000);

// ---- Map insert and find --------------------------------------------------------------------------

void BM_QxMapInsert(benchmark::State& state) {
  // Drawn before the timed loop, so key generation costs nothing in the result. Seed 1 is shared
  // with BM_StdMapInsert.
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    tStatus status;
    qxhtl::Map<uint32_t, uint32_t> map;
    for (uint32_t key : keys) map.insert_helper(key, key, status);
    benchmark::DoNotOptimize(map.begin().node());
  }
  // Every insertion attempt counts as an item, including one whose key is already in the map.
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_QxMapInsert)->Arg(1000)->Arg(100000);

void BM_StdMapInsert(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 1);
  for (auto _ : state) {
    std::map<uint32_t, uint32_t> map;
    for (uint32_t key : keys) map.emplace(key, key);
    // Dereferencing begin() needs a non-empty map, which holds because the smallest registered
    // size is 1000.
    benchmark::DoNotOptimize(map.begin()->second);
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_StdMapInsert)->Arg(1000)->Arg(100000);

void BM_QxMapFind(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 2);
  // A seed other than the keys' makes these probes misses in practice: with 100000 keys stored, a
  // random 32-bit probe hits with a chance of about 0.002 percent.
  const auto probes = randomKeys(4096, 3);
  tStatus status;
  qxhtl::Map<uint32_t, uint32_t> map;
  for (uint32_t key : keys) map.insert_helper(key, key, status);
  // The parity of index picks the array. Index 0 looks up probes[0], 1 looks up keys[1], 1001
  // comes back to keys[1] and 4096 to probes[0]. As both array sizes are even, the hits use odd
  // positions and the misses even ones.
  size_t index = 0;
  for (auto _ : state) {
    // Half hits, half misses.
    const uint32_t key = (index & 1) != 0 ? keys[index % keys.size()] : probes[index % probes.size()];
    benchmark::DoNotOptimize(map.find(key).node());
    ++index;
  }
  // One lookup per iteration, so the map's size does not enter the item count.
  state.SetItemsProcessed(state.iterations());
}
// The size must not be 0, because the loop takes index modulo keys.size().
BENCHMARK(BM_QxMapFind)->Arg(1000)->Arg(100000);

void BM_StdMapFind(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 2);
  const auto probes = randomKeys(4096, 3);
  std::map<uint32_t, uint32_t> map;
  for (uint32_t key : keys) map.emplace(key, key);
  size_t index = 0;
  for (auto _ : state) {
    const uint32_t key = (index & 1) != 0 ? keys[index % keys.size()] : probes[index % probes.size()];
    // A miss returns end(), so the iterator itself is kept alive and not dereferenced.
    benchmark::DoNotOptimize(map.find(key));
    ++index;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdMapFind)->Arg(1000)->Arg(100000);

// ---- HashSet insert and find ------------------------------------------------------------------------

struct Key {
  uint32_t value;
  // std::unordered_set reaches this through its default std::equal_to, to tell apart keys that
  // share a bucket.
  bool operator==(const Key& other) const { return value == other.value; }
};
struct KeyHasher {
  // Hashes the single field, starting from the FNV offset basis; the result is 32 bits wide.
  uint32_t operator()(const Key& key) const { return qxhtl::fnv1aField(qxhtl::kFnvOffsetBasis, key.value); }
};
// Forwards to KeyHasher and only widens the result to size_t, so both sets get the same hash
// values and the ratio reflects the tables, not the hash functions.
struct StdKeyHasher {
  size_t operator()(const Key& key) const { return KeyHasher()(key); }
};

void BM_QxHashSetInsert(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 4);
  for (auto _ : state) {
    tStatus status;
    // The constructor takes the status too, and its cost is part of every timed iteration.
    qxhtl::HashSet<Key, KeyHasher> set(status);
    for (uint32_t key : keys) set.insert(Key{key}, status);
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_QxHashSetInsert)->Arg(1000)->Arg(100000);

void BM_StdUnorderedSetInsert(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 4);
  for (auto _ : state) {
    // No reserve, so the rehashes on the way to the full size are timed as well.
    std::unordered_set<Key, StdKeyHasher> set;
    for (uint32_t key : keys) set.insert(Key{key});
    benchmark::DoNotOptimize(set.size());
  }
  state.SetItemsProcessed(state.iterations() * keys.size());
}
BENCHMARK(BM_StdUnorderedSetInsert)->Arg(1000)->Arg(100000);

void BM_QxHashSetFind(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 5);
  const auto probes = randomKeys(4096, 6);
  tStatus status;
  qxhtl::HashSet<Key, KeyHasher> set(status);
  // Filling happens before the timed loop; only lookups in a finished set are measured.
  for (uint32_t key : keys) set.insert(Key{key}, status);
  size_t index = 0;
  for (auto _ : state) {
    const uint32_t key = (index & 1) != 0 ? keys[index % keys.size()] : probes[index % probes.size()];
    benchmark::DoNotOptimize(set.find(Key{key}));
    ++index;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QxHashSetFind)->Arg(1000)->Arg(100000);

void BM_StdUnorderedSetFind(benchmark::State& state) {
  const auto keys = randomKeys(static_cast<size_t>(state.range(0)), 5);
  const auto probes = randomKeys(4096, 6);
  std::unordered_set<Key, StdKeyHasher> set;
  for (uint32_t key : keys) set.insert(Key{key});
  size_t index = 0;
  for (auto _ : state) {
    const uint32_t key = (index & 1) != 0 ? keys[index % keys.size()] : probes[index % probes.size()];
    benchmark::DoNotOptimize(set.find(Key{key}));
    ++index;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StdUnorderedSetFind)->Arg(1000)->Arg(100000);

} // namespace

int main(int argc, char** argv) {
  // Both heaps end in malloc. Fixed thresholds keep large blocks out of fresh mappings, so that
  // the results do not depend on which benchmark ran before (malloc otherwise adapts them).
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  // Free memory at the top of the heap goes back to the system only beyond 512 MiB, so pages freed
  // by one iteration can be reused by the next without being faulted in again.
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // Runs after both mallopt calls, so the settings cover every benchmark. The names given to pair
  // must match the registered functions, with the kernel-side one first as the numerator.
  return qxbench::runWithRatios(argc, argv, {
      qxbench::pair("kernel-heap block / operator new block", "BM_KernelHeapBlock", "BM_OperatorNewBlock"),
      qxbench::pair("Vector push_back / std::vector, elements", "BM_QxVectorPushBack", "BM_StdVectorPushBack"),
      qxbench::pair("Map insert / std::map, keys", "BM_QxMapInsert", "BM_StdMapInsert"),
      qxbench::pair("Map find / std::map, keys", "BM_QxMapFind", "BM_StdMapFind"),
      qxbench::pair("HashSet insert / std::unordered_set, keys", "BM_QxHashSetInsert", "BM_StdUnorderedSetInsert"),
      qxbench::pair("HashSet find / std::unordered_set, keys", "BM_QxHashSetFind", "BM_StdUnorderedSetFind"),
  });
}
