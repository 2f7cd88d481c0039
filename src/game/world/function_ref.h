#pragma once
// A callable borrowed for the length of one call: an object pointer and a
// function that calls it. Where std::function would copy a lambda that
// captures more than two pointers onto the heap (and free it again), this
// copies nothing: collision walks hand one to every affector they offer,
// several times a frame for every fighter.
#include <memory>
#include <type_traits>
#include <utility>

namespace game {

template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
public:
    // The callable must outlive the FunctionRef: pass temporaries only as
    // arguments of the call that uses them.
    template <class F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
    FunctionRef(F&& f)  // NOLINT: converting, as std::function does
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* object, Args... args) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(object))(std::forward<Args>(args)...);
          }) {}

    R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

}  // namespace game
