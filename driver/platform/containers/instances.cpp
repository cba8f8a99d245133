// The container instances the driver keeps, built here once so that the driver object carries
// their code.
#include "platform/containers/hash_set.h"
#include "platform/containers/map.h"
#include "platform/containers/vector.h"

namespace qxhtl {

// Flash partition byte buffers.
template class Vector<unsigned char, wqtk::AllocPaged<unsigned char> >;
template void Vector<unsigned char, wqtk::AllocPaged<unsigned char> >::insert_<const unsigned char*>(
    unsigned char*, const unsigned char*, const unsigned char*, tStatus&);
template void Vector<unsigned char, wqtk::AllocPaged<unsigned char> >::insert_<NIteratorT<unsigned char> >(
    unsigned char*, NIteratorT<unsigned char>, NIteratorT<unsigned char>, tStatus&);
// Flash partition sequence numbers.
template class Map<unsigned int, unsigned int>;
// Up to four 32-bit values.
template class FixedVector<unsigned int, 4ul>;
template void FixedVector<unsigned int, 4ul>::insert_<const unsigned int*>(unsigned int*, const unsigned int*,
                                                                           const unsigned int*);
template class HashSet<bool>;

} // namespace qxhtl
