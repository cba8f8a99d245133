// The usergen family: user generation on the generation engine, through its user-generation control.
// Nothing starts while the engine reports user generation unavailable.
#pragma once

#include "request_interface/engine/engine_family.h"

namespace nQX9713K000 {
namespace nEngineFamilies {
template <class Op>
using tOnUserGeneration =
    tOnControl<Op, wqtifwprim::UserGenControl, &cbak::InstructionFrameworkResources::getUserGenControl>;
}

template <>
struct tOperationBody<nRequests::usergen_initiate> : nEngineFamilies::tOnUserGeneration<nRequests::usergen_initiate> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) {
    control.initiate(status);
  }
};

template <>
struct tOperationBody<nRequests::usergen_abort> : nEngineFamilies::tOnUserGeneration<nRequests::usergen_abort> {
  static void use(Control& control, const Request&, Response&, nQXAPAL000::tStatus& status) { control.abort(status); }
};

// The caller's flags come back as they were sent when the operation does not run.
template <>
struct tOperationBody<nRequests::usergen_checkGenerationStatus>
    : nEngineFamilies::tOnUserGeneration<nRequests::usergen_checkGenerationStatus> {
  static void prepare(const Request& request, Response& response) {
    response.flag0 = request.flag0;
    response.flag1 = request.flag1;
  }
  static void use(Control& control, const Request&, Response& response, nQXAPAL000::tStatus& status) {
    control.checkGenerationStatus(response.flag0, response.flag1, status);
  }
};

} // namespace nQX9713K000
