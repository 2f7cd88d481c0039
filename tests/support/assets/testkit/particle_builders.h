#pragma once
// The particle layouts' encoders of src/authoring under the test kit's names.
#include "authoring/assets/particle_records.h"
#include "testkit/field_writer.h"
#include "testkit/objects_builder.h"

namespace testkit {

using authoring::generator_contents;
using authoring::modifier_chunk;
using authoring::modifier_contents;
using authoring::modifier_head;
using authoring::point_streamer_contents;
using authoring::renderer_contents;

}  // namespace testkit
