// The dispatch table as data: every entry is a constant, bound to its member.
#include "fpga_interface/p2p/dispatch_table.h"

namespace nQXP2P {

namespace {

using D = iPeerDevice;
using E = iPeerEndpoint;
using S = iSourcePeerEndpoint;
using K = iSinkPeerEndpoint;

// Peer device.
constinit const tEntryInfo2<D, tDispatch2_tPeerInterfaceVersionPtr_tPeerInterfaceVersionPtr> kDeviceVersion{
    &D::GetInterfaceVersion_iPeerDevice};
// The record must be exactly 24 bytes: the pointer takes bytes 16 to 23, and Execute does not read
// bytes 12 to 15 after the result.
constinit const tEntryInfo1<D, tDispatch1_tP2PDeviceInfoPtr> kDeviceInfo{&D::GetDeviceInfo};

// Every endpoint.
constinit const tEntryInfo2<E, tDispatch2_tPeerInterfaceVersionPtr_tPeerInterfaceVersionPtr> kEndpointVersion{
    &E::GetInterfaceVersion_iPeerEndpoint};
// An operation without arguments takes a 12-byte record, which ends right after the result.
// Execute casts a void pointer straight to E, so the object must have been an iPeerEndpoint
// pointer before it became a void pointer; the same holds for S and K below.
constinit const tEntryInfo0<E> kReserve{&E::Reserve};
constinit const tEntryInfo0<E> kConfigure{&E::Configure};
constinit const tEntryInfo0<E> kStart{&E::Start};
constinit const tEntryInfo0<E> kStop{&E::Stop};
constinit const tEntryInfo0<E> kUnconfigure{&E::Unconfigure};
constinit const tEntryInfo0<E> kUnreserve{&E::Unreserve};
constinit const tEntryInfo1<E, tDispatch1_uint32_tPtr> kCapabilities{&E::GetCapabilities};
constinit const tEntryInfo2<E, tDispatch2_tPeerEndpointP2PVersionPtr_tPeerEndpointP2PVersionPtr> kP2PVersion{
    &E::GetP2PVersion};

// Sources.
constinit const tEntryInfo2<S, tDispatch2_tPeerInterfaceVersionPtr_tPeerInterfaceVersionPtr> kSourceVersion{
    &S::GetInterfaceVersion_iSourcePeerEndpoint};
constinit const tEntryInfo0<S> kFlush{&S::Flush};
// Setting carries the value itself at 16, which makes 20 bytes; getting carries an 8-byte pointer
// there, which makes 24.
constinit const tEntryInfo2<S, tDispatch2_tSourcePeerEndpointAttribute_uint32_t> kSourceSetAttribute{
    &S::SetAttribute};
constinit const tEntryInfo2<S, tDispatch2_tSourcePeerEndpointAttribute_uint32_tPtr> kSourceGetAttribute{
    &S::GetAttribute};
// The 32-bit value at 24 ends at 28, yet the layout's size is 32, so a 28-byte record gets
// -308002.
constinit const tEntryInfo2<S, tDispatch2_uintptr_t_uint32_t> kSetDestination{&S::SetDestination};
constinit const tEntryInfo1<S, tDispatch1_uintptr_tPtr> kSatcrAddress{&S::GetSATCRPhysicalAddress};
constinit const tEntryInfo2<S, tDispatch2_uintptr_t_uint32_t> kSetNotification{&S::SetNotificationAddress};

// Sinks.
constinit const tEntryInfo2<K, tDispatch2_tPeerInterfaceVersionPtr_tPeerInterfaceVersionPtr> kSinkVersion{
    &K::GetInterfaceVersion_iSinkPeerEndpoint};
constinit const tEntryInfo2<K, tDispatch2_tSinkPeerEndpointAttribute_uint32_t> kSinkSetAttribute{&K::SetAttribute};
constinit const tEntryInfo2<K, tDispatch2_tSinkPeerEndpointAttribute_uint32_tPtr> kSinkGetAttribute{
    &K::GetAttribute};
constinit const tEntryInfo1<K, tDispatch1_uintptr_t> kSetSourceSatcr{&K::SetSourceSATCRPhysicalAddress};
constinit const tEntryInfo2<K, tDispatch2_uintptr_tPtr_uint32_tPtr> kBufferAddress{&K::GetBufferAddress};
constinit const tEntryInfo2<K, tDispatch2_uintptr_tPtr_uint32_tPtr> kNotificationAddress{&K::GetNotificationAddress};

// The position in these arrays is the method index, so 0 is the version query and 1 is
// GetDeviceInfo. Inserting or reordering entries changes which member an index reaches.
constinit const tEntryInfo* const kDeviceEntries[] = {&kDeviceVersion, &kDeviceInfo};
constinit const tEntryInfo* const kSourceEntries[] = {&kSourceVersion,      &kFlush,          &kSourceSetAttribute,
                                                      &kSourceGetAttribute, &kSetDestination, &kSatcrAddress,
                                                      &kSetNotification};
// An index has a meaning only together with its kind: 1 is Reserve here but Flush for a source.
constinit const tEntryInfo* const kEndpointEntries[] = {&kEndpointVersion, &kReserve,     &kConfigure,
                                                        &kStart,           &kStop,        &kUnconfigure,
                                                        &kUnreserve,       &kCapabilities, &kP2PVersion};
constinit const tEntryInfo* const kSinkEntries[] = {&kSinkVersion,    &kSinkSetAttribute, &kSinkGetAttribute,
                                                    &kSetSourceSatcr, &kBufferAddress,    &kNotificationAddress};

// N is deduced from the array, so a row's count follows when an entry is added; a plain pointer
// would not compile.
template <typename T, uint64_t N> constexpr uint64_t countOf(T (&)[N]) { return N; }

} // namespace

// The counts come out as 2, 7, 9 and 6. A further row needs the array size changed here and in the
// header, since findInterface walks the declared size.
constinit const tInterfaceRow kInterfaceTable[4] = {
    {kInterfacePeerDevice, countOf(kDeviceEntries), kDeviceEntries},
    {kInterfaceSourcePeerEndpoint, countOf(kSourceEntries), kSourceEntries},
    {kInterfacePeerEndpoint, countOf(kEndpointEntries), kEndpointEntries},
    {kInterfaceSinkPeerEndpoint, countOf(kSinkEntries), kSinkEntries},
};

} // namespace nQXP2P
