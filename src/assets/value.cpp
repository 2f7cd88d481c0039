#include "assets/value.h"

#include <bit>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>

#include "assets/data_walk.h"
#include "data/float_int.h"
#include "data/read_faults.h"

namespace qb {

namespace {

constexpr std::string_view kFloatClass = "Value\\FLOAT";
constexpr std::string_view kInterClass = "Value\\FLOAT\\Inter";
constexpr std::string_view kMathClass = "Value\\FLOAT\\MathFunction";
constexpr std::string_view kColorClass = "Value\\RGBA";
constexpr std::string_view kModulatedClass = "Value\\RGBA\\ModulatedRGBA";
constexpr std::string_view kImageMapClass = "Value\\RGBA\\ImageMap";
constexpr std::string_view kBoolClass = "Value\\BOOL";

// Operands are followed this deep below a value read at depth 0; deeper ones
// stay empty, which is what ends a cycle of references.
constexpr int kMaxDepth = 15;

constexpr float kHalfPi = 1.5707964f;
constexpr float kLn2 = 0.6931472f;

float clamp01(float t) {
    // NaN passes through, as it does through the comparisons it is made of.
    if (t < 0.0f) return 0.0f;
    if (t > 1.0f) return 1.0f;
    return t;
}

float catmull_rom(const std::vector<float>& points, float f) {
    const auto n = std::int32_t(points.size());
    const float l = float(n - 3) * f;
    std::int32_t m = truncate_to_int32(l);
    // The index is bounded on both sides: a NaN curve position (a split point
    // of 0 or 1 makes one) must not reach outside the points.
    if (m > n - 4) m = n - 4;
    if (m < 0) m = 0;
    const float s = l - float(m);
    const float p0 = points[m], p1 = points[m + 1], p2 = points[m + 2], p3 = points[m + 3];
    const float k3 = 1.5f * p1 + 0.5f * p3 - 1.5f * p2 - 0.5f * p0;
    const float k2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float k1 = 0.5f * p2 - 0.5f * p0;
    return clamp01(((k3 * s + k2) * s + k1) * s + p1);
}

// The curve's shape kinds, chosen from the stored name.
enum class Shape { kLerp, kSmoothStep, kSin, kQuarterCircle, kGamma, kBias, kGain, kCoth, kSpline };

// The name is compared at every evaluation, as stored: by length first, so
// that most names are told apart without looking at their bytes.
Shape shape_of(const std::string& name) {
    const std::string_view n = name;
    switch (n.size()) {
    case 8: return n == "Sin Type" ? Shape::kSin : Shape::kLerp;
    case 9:
        if (n == "Bias Type") return Shape::kBias;
        if (n == "Gain Type") return Shape::kGain;
        if (n == "Coth Type") return Shape::kCoth;
        return Shape::kLerp;
    case 10: return n == "Gamma Type" ? Shape::kGamma : Shape::kLerp;
    case 11: return n == "Spline Type" ? Shape::kSpline : Shape::kLerp;
    case 15: return n == "SmoothStep Type" ? Shape::kSmoothStep : Shape::kLerp;
    case 19: return n == "Quarter Circle Type" ? Shape::kQuarterCircle : Shape::kLerp;
    default: return Shape::kLerp;
    }
}

float shape(const Interpolation& curve, float f) {
    switch (shape_of(curve.name)) {
    case Shape::kLerp: return f;
    case Shape::kSmoothStep: return f * f * (3.0f - 2.0f * f);
    case Shape::kSin: return std::sin(f * kHalfPi);
    case Shape::kQuarterCircle: return std::sin(std::acos(f));
    case Shape::kGamma: return std::pow(f, 1.0f / curve.parameter);
    case Shape::kBias: return std::pow(f, std::log(curve.parameter) / -kLn2);
    case Shape::kGain: {
        const float e = std::log(1.0f - curve.parameter) / -kLn2;
        const float g = 2.0f * f;
        if (f < 0.5f) return 0.5f * std::pow(g, e);
        return 1.0f - 0.5f * std::pow(2.0f - g, e);
    }
    case Shape::kCoth: {
        const float g = (2.0f * f - 1.0f) * (2.0f * f - 1.0f);
        const float v = 1.0f - g * (1.0f / 3.0f) - 0.1111111f * (g * g) +
                        0.0486773f * (g * g * g) - 0.0081129f * (g * g * g * g);
        return v > 1.0f ? 1.0f : v;
    }
    case Shape::kSpline:
        if (curve.points.size() < 4) return f;
        return catmull_rom(curve.points, f);
    }
    return f;
}

// ---- reading ----------------------------------------------------------------

// The constant chunk: a float when its id is not 0 and it holds 4 bytes.
float read_float_constant(Contents& in) {
    const ChunkHead head = begin_chunk(in);
    float constant = 0.0f;
    if (head.id != 0 && head.end >= in.pos + 4) constant = in.f32();
    in.seek(head.end);
    return constant;
}

std::array<float, 4> read_color_constant(Contents& in) {
    const ChunkHead head = begin_chunk(in);
    std::array<float, 4> constant{1.0f, 1.0f, 1.0f, 1.0f};
    if (head.id != 0 && head.end >= in.pos + 16)
        for (float& c : constant) c = in.f32();
    in.seek(head.end);
    return constant;
}

// The head of the last chunk of an object's links bytes.
ChunkHead last_links_chunk(Contents& links) {
    std::uint64_t last = 0;
    while (links.remaining() > 1) {
        last = links.pos;
        skip_chunk(links);
    }
    links.seek(last);
    return begin_chunk(links);
}

void read_curve(Contents& in, FloatValue& value) {
    const ChunkHead curve = begin_chunk(in);
    const std::uint8_t version = curve.id;
    if (version >= 2) {
        Interpolation& curve_shape = value.interpolation;
        value.from = in.f32();
        value.to = in.f32();
        curve_shape.name = in.string();
        value.animated = true;

        const ChunkHead options = begin_chunk(in);
        if (options.id >= 2) curve_shape.invert = in.u8() != 0;
        if (options.id >= 3) {
            curve_shape.split = in.u8() != 0;
            curve_shape.split_point = in.f32();
        }
        in.seek(options.end);

        if (curve_shape.name == "Gamma Type" || curve_shape.name == "Bias Type" || curve_shape.name == "Gain Type") {
            const ChunkHead parameter = begin_chunk(in);
            if (parameter.id == 1) curve_shape.parameter = in.f32();
            in.seek(parameter.end);
        }
        if (curve_shape.name == "Spline Type") {
            const ChunkHead points = begin_chunk(in);
            if (points.id == 1) {
                // The stored count only bounds the loop; the chunk's bytes
                // decide how many points there really are.
                const std::uint32_t count = in.u32();
                for (std::uint32_t i = 0; i < count && points.end >= in.pos + 4; ++i)
                    curve_shape.points.push_back(in.f32());
            }
            in.seek(points.end);
        }
        if (version == 3) in.u8();
        if (version >= 4) value.rate = in.f32();
    }
    in.seek(curve.end);
}

// Reads within one top-level read share what they have already read: a value
// read again at the same depth is the same value, and without sharing
// operands that refer to themselves would be read 3^16 times.
class FloatReader {
public:
    explicit FloatReader(const World& world) : world_(world) {}

    std::shared_ptr<FloatValue> read(const ObjectRef& ref, int depth) {
        const auto key = std::make_tuple(ref.file, ref.index, depth);
        if (auto it = done_.find(key); it != done_.end()) return it->second;
        auto value = std::make_shared<FloatValue>();
        fill(*value, ref, depth);
        done_.emplace(key, value);
        return value;
    }

private:
    void fill(FloatValue& value, const ObjectRef& ref, int depth) {
        if (!ref || !ref.info().class_path.starts_with(kFloatClass)) return;
        value.source = ref;
        try {
            const ObjectsFile::ObjectData& data = ref.file->object_data(ref.info());
            Contents in{data.contents};
            skip_chunk(in);
            value.constant = read_float_constant(in);
            const std::string& class_path = ref.info().class_path;
            if (class_path == kMathClass) read_function(in, data, value, ref, depth);
            if (class_path == kInterClass && in.remaining() >= 2) read_curve(in, value);
        } catch (const std::exception& e) {
            rethrow_out_of_memory(e);
            // A fault ends the reading; what was read before it stays.
        }
    }

    void read_function(Contents& in, const ObjectsFile::ObjectData& data, FloatValue& value,
                       const ObjectRef& ref, int depth) {
        const ChunkHead function = begin_chunk(in);
        if (function.id == 1 && function.end >= in.pos + 4) value.function = std::int32_t(in.u32());

        Contents links{data.links};
        const ChunkHead operands = last_links_chunk(links);
        if (operands.id != 1) return;
        for (auto& operand : value.operands) {
            if (links.pos >= operands.end) break;
            if (links.u8() == 0) continue;
            const ObjectRef target = world_.resolve(*ref.file, Reference::read(links));
            if (target && depth <= kMaxDepth) operand = read(target, depth + 1);
        }
    }

    const World& world_;
    std::map<std::tuple<const ObjectsFile*, std::uint32_t, int>, std::shared_ptr<FloatValue>> done_;
};

ColorValue read_color(const World& world, const ObjectRef& ref, int depth);

void read_modulated(const World& world, const ObjectRef& ref, int depth, Contents& in,
                    const ObjectsFile::ObjectData& data, ColorValue& value) {
    const ChunkHead third = begin_chunk(in);
    if (third.id == 1) {
        value.base = std::make_shared<ColorValue>(read_embedded_color(in));
        value.modulator = std::make_shared<FloatValue>(read_embedded_float(in));
        if (data.links.size() >= 2) {
            Contents links{data.links};
            const ChunkHead refs = last_links_chunk(links);
            for (int slot = 0; slot < 2 && refs.id == 1 && links.pos < refs.end; ++slot) {
                const ChunkHead sub = begin_chunk(links);
                if (sub.id == 1 && links.u8() != 0) {
                    const ObjectRef target = world.resolve(*ref.file, Reference::read(links));
                    // Colours refer to colours without a stored bound; the
                    // float operands' limit stops a cycle here too.
                    if (target && slot == 0 && depth <= kMaxDepth)
                        *value.base = read_color(world, target, depth + 1);
                    if (target && slot == 1) *value.modulator = read_float_value(world, target, 0);
                }
                links.seek(sub.end);
            }
        }
    }
    in.seek(third.end);
}

void read_image_map(const World& world, const ObjectRef& ref, const ObjectsFile::ObjectData& data,
                    ColorValue& value) {
    Contents links{data.links};
    const ChunkHead head = last_links_chunk(links);
    if (head.id != 1 || links.pos >= head.end || links.u8() == 0) return;
    const ObjectRef target = world.resolve(*ref.file, Reference::read(links));
    if (!target || !target.info().class_path.starts_with("Image")) return;
    auto image = std::make_shared<Image>(read_image(*target.file, target.info(), 0));
    if (image->width <= 0 || image->height <= 0) return;
    value.image = std::move(image);
    value.constant = value.eval(0.0f, {});
}

ColorValue read_color(const World& world, const ObjectRef& ref, int depth) {
    ColorValue value;
    if (!ref || !ref.info().class_path.starts_with(kColorClass)) return value;
    try {
        const ObjectsFile::ObjectData& data = ref.file->object_data(ref.info());
        Contents in{data.contents};
        skip_chunk(in);
        value.constant = read_color_constant(in);
        const std::string& class_path = ref.info().class_path;
        if (class_path == kModulatedClass && in.remaining() >= 2)
            read_modulated(world, ref, depth, in, data, value);
        if (class_path == kImageMapClass) read_image_map(world, ref, data, value);
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        // A fault ends the reading; what was read before it stays.
    }
    return value;
}

// The first child of ref with this name whose class path begins with prefix.
ObjectRef named_child(const ObjectRef& ref, const std::string& name, std::string_view prefix) {
    const ObjectsFile& file = *ref.file;
    for (std::uint32_t child : valid_children(file, ref.info())) {
        const ObjectInfo& info = file.objects[child];
        if (info.name == name && info.class_path.starts_with(prefix)) return {&file, child};
    }
    return {};
}

}  // namespace

// ---- evaluation -------------------------------------------------------------

float Interpolation::value(float from, float to, float t) const {
    if (split) {
        const float p = split_point;
        t = p > t ? t / p : 1.0f - (t - p) / (1.0f - p);
    }
    if (invert) t = 1.0f - t;
    return from + (to - from) * shape(*this, clamp01(t));
}

namespace {

// Operands may be one shared node many levels deep (a value whose operands
// all name itself is shared 17 levels deep), so a walk of the operand tree
// is exponential. Results are remembered per evaluation pass and time, and
// the function nodes one pass evaluates are bounded: a node evaluated at
// ever new times (function 4 feeds values back in as times) cannot defeat
// the memo. Sound values hold a handful of function nodes, far below the
// bound, so only a hostile graph ever reaches it.
constexpr std::uint32_t kMaxFunctionEvaluations = 1u << 14;

std::uint64_t next_pass_id() {
    thread_local std::uint64_t last = 0;
    return ++last;
}

// A value without a function: its constant (or the resolver's value) or its
// curve at t.
// The value's own number: its constant, or the resolver's value for it.
float own_value(const FloatValue& value, const ValueResolver& resolver) {
    if (resolver && value.source) {
        if (const std::optional<float> live = resolver(value.source)) return *live;
    }
    return value.constant;
}

float plain_value(const FloatValue& value, float t, const ValueResolver& resolver) {
    const float v = own_value(value, resolver);
    if (!value.animated) return v;
    if (value.rate != 1.0f) {
        const float scaled = t * value.rate;
        t = scaled - float(truncate_to_int32(scaled));
    }
    return value.interpolation.value(value.from, value.to, t);
}

}  // namespace

struct FloatValue::Pass {
    std::uint64_t id;
    std::uint32_t budget;  // function nodes this pass may still evaluate
};

namespace {

// The math function of value at t; operand(slot, time) evaluates an operand
// (v for an empty slot). An operand is evaluated only where its value is
// used, as the stored functions define it.
template <class Operand>
float apply_function(const FloatValue& value, float t, Operand&& operand) {
    switch (value.function) {
    case 0: {
        const float a = operand(0, t);
        return a + operand(1, t);
    }
    case 1: {
        const float a = operand(0, t);
        return a - operand(1, t);
    }
    case 2: {
        const float a = operand(0, t);
        const float b = operand(1, t);
        return b == 0.0f ? 1.0f : a / b;
    }
    case 3: {
        const float a = operand(0, t);
        return a * operand(1, t);
    }
    case 4: return value.operands[0] ? operand(0, operand(1, t)) : 0.0f;
    case 5: {
        float product = 1.0f;
        for (int slot = 0; slot < 3; ++slot)
            if (value.operands[std::size_t(slot)]) product *= operand(slot, t);
        return product;
    }
    default: return 0.0f;
    }
}

bool is_function(const std::shared_ptr<FloatValue>& operand) { return operand && operand->function >= 0; }

}  // namespace

float FloatValue::eval(float t, const ValueResolver& resolver) const {
    if (function < 0) return plain_value(*this, t, resolver);
    if (!is_function(operands[0]) && !is_function(operands[1]) && !is_function(operands[2])) {
        // No function below: nothing is shared that a pass would save.
        const float v = own_value(*this, resolver);
        return apply_function(*this, t, [&](int slot, float time) {
            const auto& operand = operands[std::size_t(slot)];
            return operand ? plain_value(*operand, time, resolver) : v;
        });
    }
    Pass pass{next_pass_id(), kMaxFunctionEvaluations};
    return eval_function(t, resolver, pass);
}

float FloatValue::eval_operand(const std::shared_ptr<FloatValue>& operand, float t, float own,
                               const ValueResolver& resolver, Pass& pass) const {
    if (!operand) return own;
    if (operand->function < 0) return plain_value(*operand, t, resolver);
    return operand->eval_function(t, resolver, pass);
}

float FloatValue::eval_function(float t, const ValueResolver& resolver, Pass& pass) const {
    const auto time = std::bit_cast<std::uint32_t>(t);
    if (memo_pass_ == pass.id && memo_time_ == time) return memo_value_;
    // Only a hostile graph exhausts the pass; its remaining nodes give 0.
    if (pass.budget == 0) return 0.0f;
    --pass.budget;

    const float v = own_value(*this, resolver);
    const float result = apply_function(*this, t, [&](int slot, float at) {
        return eval_operand(operands[std::size_t(slot)], at, v, resolver, pass);
    });
    memo_pass_ = pass.id;
    memo_time_ = time;
    memo_value_ = result;
    return result;
}

std::array<float, 4> ColorValue::eval(float t, const ValueResolver& resolver) const {
    if (image) {
        const auto& planes = image->planes;
        if (planes.empty()) return {1.0f, 1.0f, 1.0f, 1.0f};
        std::int64_t pos = truncate_to_int32(float(image->width) * t);
        if (pos < 0) pos = 0;
        if (pos > std::int64_t(image->width) - 1) pos = std::int64_t(image->width) - 1;
        auto sample = [&](int plane) {
            const auto it = planes.find(plane);
            if (it == planes.end() || pos < 0 || std::size_t(pos) >= it->second.size()) return 1.0f;
            return float(it->second[std::size_t(pos)]) / 255.0f;
        };
        std::array<float, 4> colour{1.0f, 1.0f, 1.0f, sample(3)};
        if (planes.contains(0) && planes.contains(1) && planes.contains(2))
            for (int plane = 0; plane < 3; ++plane) colour[std::size_t(plane)] = sample(plane);
        return colour;
    }
    if (base) {
        std::array<float, 4> colour = base->eval(t, resolver);
        if (modulator) colour[3] *= modulator->eval(t, resolver);
        return colour;
    }
    return constant;
}

// ---- reading ----------------------------------------------------------------

FloatValue read_float_value(const World& world, const ObjectRef& ref, int depth) {
    FloatReader reader(world);
    return *reader.read(ref, depth);
}

ColorValue read_color_value(const World& world, const ObjectRef& ref) {
    return read_color(world, ref, 0);
}

FloatValue read_embedded_float(Contents& contents) {
    FloatValue value;
    const ChunkHead outer = begin_chunk(contents);
    if (outer.id == 1 && contents.pos < outer.end) {
        skip_chunk(contents);
        if (contents.pos < outer.end) value.constant = read_float_constant(contents);
    }
    contents.seek(outer.end);
    return value;
}

ColorValue read_embedded_color(Contents& contents) {
    ColorValue value;
    const ChunkHead outer = begin_chunk(contents);
    if (outer.id == 1 && contents.pos < outer.end) {
        skip_chunk(contents);
        if (contents.pos < outer.end) value.constant = read_color_constant(contents);
    }
    contents.seek(outer.end);
    return value;
}

ObjectRef read_advanced_reference(const World& world, const ObjectsFile& file, Contents& contents) {
    const ChunkHead head = begin_chunk(contents);
    ObjectRef target;
    if (head.id == 1 && contents.pos < head.end && contents.u8() != 0)
        target = world.resolve(file, Reference::read(contents));
    contents.seek(head.end);
    return target;
}

std::optional<float> child_float(const World& world, const ObjectRef& ref, const std::string& name) {
    if (!ref) return std::nullopt;
    const ObjectRef child = named_child(ref, name, kFloatClass);
    if (!child) return std::nullopt;
    return read_float_value(world, child, 0).eval(0.0f, {});
}

bool child_bool(const ObjectRef& ref, const std::string& name) {
    if (!ref) return false;
    const ObjectRef child = named_child(ref, name, kBoolClass);
    if (!child) return false;
    try {
        Contents in{child.file->object_data(child.info()).contents};
        skip_chunk(in);
        const ChunkHead head = begin_chunk(in);
        return head.end >= in.pos + 1 && in.u8() != 0;
    } catch (const std::exception& e) {
        rethrow_out_of_memory(e);
        return false;
    }
}

}  // namespace qb
