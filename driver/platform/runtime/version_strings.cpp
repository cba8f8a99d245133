/*
 * Holds the driver's version texts as a constant table that callers walk until the null pointer.
 */
#include "platform/runtime/runtime.h"

namespace nQX9713K000::nQXAPAL000 {
namespace {

// The null entry must stay last, since no count is returned. The compiler joins __DATE__ with its
// neighbouring literals, so that entry changes with the build day.
constexpr const char* const kVersionStrings[] = {
    "nQXVersion_CompanyName=qx9713k developers",
    "nQXVersion_LegalCopyright=Copyright (c) qx9713k developers",
    "nQXVersion_ProductName=PXIe-9713 kernel driver",
    "nQXVersion_OriginalFilename=qx9713k.o",
    "nQXVersion_FileDescription=PXIe-9713 baseband IQ module kernel-mode core",
    "nQXVersion_ProductVersion=1.0.0",
    "nQXVersion_FileVersion=1.0.0d0",
    "nQXVersion_InternalName=qx9713k",
    "nQXVersion_Comments=built " __DATE__ " (release)",
    nullptr,
};

} // namespace

const char* const* getVersionStrings() { return kVersionStrings; }

} // namespace nQX9713K000::nQXAPAL000
