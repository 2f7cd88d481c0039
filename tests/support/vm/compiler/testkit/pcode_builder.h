#pragma once
// The p-code, behavior, class and native-declaration writers of
// src/authoring/script under the test kit's names.
//
//   testkit::PCodeBuilder p("Walker");
//   p.members("int steps;");
//   const int air = p.state("Air", "Sleep(1);");
//   p.function("Land", "return;", air);             // nested in Air
//   testkit::ObjectsBuilder b;
//   auto walker = testkit::add_behavior(b, "Walker", p, testkit::BehaviorLinks::referencing({Ref::local(1)}));
//   testkit::NativeDeclarations natives;
//   natives.classes = {{"CObject::CText", 7}};
//   natives.natives = {{0, "string Name()"}};
//   testkit::add_native_class(b, "CText", natives);
#include "authoring/script/pcode_builder.h"
#include "testkit/objects_builder.h"

namespace testkit {

using authoring::add_behavior;
using authoring::add_class;
using authoring::add_native_class;
using authoring::BehaviorLinks;
using authoring::class_links;
using authoring::ClassHeader;
using authoring::NativeDeclarations;
using authoring::PCodeBuilder;
using authoring::PCodeGlobals;
using authoring::PCodeItem;
using authoring::pcode_item;
using authoring::vmc2_payload;

}  // namespace testkit
