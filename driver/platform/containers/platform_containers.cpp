#include "platform/containers/platform_containers.h"

namespace nQX9713K000::nQXAPAL000 {
namespace internal {

void* allocateHeaderedBlock(size_t bytes) { return new char[bytes]; }

void freeHeaderedBlock(void* block) { delete[] static_cast<char*>(block); }

} // namespace internal

// The PCI slot path and its text.
template class tArray<unsigned char, 256ul>;
template class tBasicString<char, tAllocator<char> >;

} // namespace nQX9713K000::nQXAPAL000
