#pragma once
// The native interface: a "Class" object whose "VMC2" payload declares the
// natives the scripts of a data set may call, by their registry keys
// ("CObject::CVector::Set(class CVector)"), so the compiler knows them.
//
//   authoring::add_native_interface(b, {"CObject::float DifferenceBetween(float,float)"});
#include <string>
#include <string_view>
#include <vector>

#include "authoring/objects_builder.h"

namespace authoring {

// A registry key cut into its class ("CObject::CVector") and the signature
// as the native interface stores it ("Set(class CVector)").
struct NativeKey {
    std::string cls;
    std::string signature;
};
NativeKey split_native_key(std::string_view key);

// A "Class" object named "Natives" declaring exactly these keys, classes in
// the order they first appear.
ObjectsBuilder::Object add_native_interface(ObjectsBuilder& b, const std::vector<std::string>& keys);

}  // namespace authoring
