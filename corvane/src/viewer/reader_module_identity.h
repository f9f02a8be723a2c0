#pragma once
// The build identity of the readers' module that this build linked (see
// build_identity.h), written into a generated source once the module is
// linked. The program uses no module of another identity.

namespace viewer {

extern const char reader_module_build_identity[];

}  // namespace viewer
