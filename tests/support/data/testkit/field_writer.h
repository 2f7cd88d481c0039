#pragma once
// The field writer and concat() of src/authoring under the test kit's names.
#include "authoring/field_writer.h"

namespace testkit {

using authoring::concat;
using authoring::FieldWriter;

}  // namespace testkit
