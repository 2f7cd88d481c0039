/*
 * Turns class source text into a ClassSource, and that into script objects. The parser collects
 * behaviors, their elements and native declarations; objects_file compiles them into a file of its
 * own, with the behaviors in source order and the class object after them. add_script_class makes
 * such a file too, then copies its objects into an existing builder and makes the links again for
 * their new indices. Names become indices by search, so the order of the behaviors must stay the
 * same from parsing to linking. The executor functions write the record that names an entry and
 * link it to a class.
 */
#include "authoring/script/class_source.h"

#include <sstream>

#include "authoring/script/pcode_builder.h"
#include "data/objects_file.h"

namespace authoring {

namespace {

// Blanks alone give an empty string. Carriage returns go too, so an "end" line is also recognised
// in text with CRLF line ends.
std::string trim(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t\r");
    return std::string(s.substr(begin, end - begin + 1));
}

std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

int index_of(const std::deque<ScriptBehavior>& behaviors, const std::string& name) {
    for (std::size_t i = 0; i < behaviors.size(); ++i)
        if (behaviors[i].name == name) return int(i);
    return -1;
}

// The qualified name of an element: its ancestors' names joined with ".".
std::string qualified(const ScriptBehavior& b, int index) {
    std::string name = b.elements[std::size_t(index)].name;
    // add_element picks a parent only among elements already stored, so the walk goes to ever
    // smaller indices and ends at a negative one.
    for (int p = b.elements[std::size_t(index)].parent; p >= 0; p = b.elements[std::size_t(p)].parent)
        name = b.elements[std::size_t(p)].name + "." + name;
    return name;
}

}  // namespace

// Returns the behavior of that name, or appends an empty one, so a repeated name continues the
// same behavior. A deque's push_back leaves references to its elements valid, which lets the
// parser keep a pointer to the result.
ScriptBehavior& ClassSource::behavior(std::string_view name) {
    const int i = index_of(behaviors, std::string(name));
    if (i >= 0) return behaviors[std::size_t(i)];
    behaviors.push_back({});
    behaviors.back().name = name;
    return behaviors.back();
}

// The name is split at its last dot: "A.B.C" makes an element C whose parent is the element with
// the qualified name A.B. The parent must have been added before; if it is not found, SourceError
// is thrown and nothing is added. Returns the new element's index.
int ClassSource::add_element(ScriptBehavior& b, std::string_view qualified_name, std::string_view text, bool state,
                             bool exported) {
    ScriptElement e;
    const auto dot = qualified_name.rfind('.');
    e.name = dot == std::string_view::npos ? qualified_name : qualified_name.substr(dot + 1);
    if (dot != std::string_view::npos) {
        const std::string parent(qualified_name.substr(0, dot));
        // The search goes on after a match, so when several elements share the parent's qualified
        // name, the latest one becomes the parent.
        for (std::size_t i = 0; i < b.elements.size(); ++i)
            if (qualified(b, int(i)) == parent) e.parent = int(i);
        if (e.parent < 0) throw SourceError("no element " + parent + " in " + b.name);
    }
    e.text = text;
    e.state = state;
    e.exported = exported;
    b.elements.push_back(std::move(e));
    return int(b.elements.size() - 1);
}

ClassSource parse_class_source(std::string_view text) {
    ClassSource source;
    std::vector<std::string> lines;
    // The position may equal the size, so text that ends in a line feed yields one more, empty
    // line, and empty text yields a single empty line. Both are skipped below.
    for (std::size_t pos = 0; pos <= text.size();) {
        const auto end = text.find('\n', pos);
        lines.emplace_back(text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    ScriptBehavior* current = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = trim(lines[i]);
        // Returns the error for the caller to throw. The counter is captured by reference, so the
        // number is that of the line reached at the call: an error raised after a block names its
        // closing line.
        const auto fail = [&](const std::string& what) -> SourceError {
            return SourceError("line " + std::to_string(i + 1) + ": " + what);
        };
        // Applies between blocks only; inside one, empty lines and lines that start with "#" are
        // part of the body.
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> w = words(line);
        const std::string& key = w[0];
        // A block of source lines, kept as written, up to a line "end" (or
        // "end no-newline": the last line without its line feed).
        auto block = [&]() {
            std::string body;
            // Advances the outer loop's own counter, so on return it stands on the closing line
            // and parsing goes on after it.
            for (++i; i < lines.size(); ++i) {
                const std::string closing = trim(lines[i]);
                if (closing == "end") return body;
                if (closing == "end no-newline") {
                    // Each stored line ends in a line feed, so this removes the last one; an empty
                    // body has none to remove.
                    if (!body.empty()) body.pop_back();
                    return body;
                }
                body += lines[i] + "\n";
            }
            throw fail("block without end");
        };
        auto need_behavior = [&]() -> ScriptBehavior& {
            if (!current) throw fail(key + " outside a behavior");
            return *current;
        };
        try {
            if (key == "class") {
                if (w.size() < 2) throw fail("class needs a name");
                source.name = w[1];
                source.class_path = w.size() > 2 ? w[2] : "";
            } else if (key == "header-version" && w.size() == 2) {
                source.header_version = std::uint8_t(std::stoi(w[1]));
            } else if (key == "method-names") {
                std::vector<std::string> names;
                std::string rest = trim(std::string_view(line).substr(key.size()));
                // Splits at the bars and keeps empty names: "a | b|" gives "a", "b" and "", and a
                // line without names gives one empty name.
                for (std::size_t p = 0; p <= rest.size();) {
                    const auto bar = rest.find('|', p);
                    names.push_back(trim(std::string_view(rest).substr(p, bar == std::string::npos ? bar : bar - p)));
                    if (bar == std::string::npos) break;
                    p = bar + 1;
                }
                source.method_names = names;
            } else if (key == "native") {
                if (w.size() < 3) throw fail("native needs a class and a signature");
                ScriptNative n;
                n.cls = w[1];
                std::string signature = trim(std::string_view(line).substr(line.find(w[1]) + w[1].size()));
                // The last " = " divides signature from result, so "f(x) = y" gives "f(x)" and
                // "y", and an earlier " = " stays in the signature.
                if (const auto eq = signature.rfind(" = "); eq != std::string::npos) {
                    n.result = trim(std::string_view(signature).substr(eq + 3));
                    signature = trim(std::string_view(signature).substr(0, eq));
                }
                n.signature = signature;
                source.natives.push_back(std::move(n));
            } else if (key == "behavior") {
                if (w.size() < 2) throw fail("behavior needs a name");
                current = &source.behavior(w[1]);
                // A "seen" behavior is still compiled and can be referenced, but the class does
                // not link to it. A repeated behavior line sets this anew.
                current->own = !(w.size() > 2 && w[2] == "seen");
            } else if (key == "references") {
                auto& b = need_behavior();
                b.references.insert(b.references.end(), w.begin() + 1, w.end());
            } else if (key == "globals") {
                auto& b = need_behavior();
                b.globals.insert(b.globals.end(), w.begin() + 1, w.end());
            } else if (key == "members") {
                need_behavior().members = block();
            } else if (key == "state" || key == "function") {
                auto& b = need_behavior();
                if (w.size() < 2) throw fail(key + " needs a name");
                const bool exported = w.size() > 2 && w[2] == "exported";
                const std::string name = w[1];
                source.add_element(b, name, block(), key == "state", exported);
            } else if (key == "run") {
                if (w.size() < 2) throw fail("run needs an entry");
                source.entry = w[1];
                if (w.size() > 2) source.pulses = std::stoi(w[2]);
            } else {
                throw fail("unknown line: " + line);
            }
        } catch (const std::logic_error&) {  // std::stoi
            // std::stoi throws std::invalid_argument for text without a number and
            // std::out_of_range for one too large; both derive from std::logic_error.
            throw fail("bad number in: " + line);
        } catch (const SourceError& e) {
            // Errors made by fail already start with their line and pass unchanged; those of
            // add_element do not, and get it below.
            if (std::string(e.what()).rfind("line ", 0) == 0) throw;
            throw fail(e.what());
        }
    }
    return source;
}

// The behaviors are added to an empty builder before anything else, so a behavior's place in the
// source is also its object index, and references can point ahead to behaviors not yet added. The
// class object comes next and the natives last; add_script_class relies on this order.
Bytes objects_file(const ClassSource& source) {
    ObjectsBuilder b;
    for (const ScriptBehavior& behavior : source.behaviors) {
        PCodeBuilder p(behavior.name);
        p.members(behavior.members);
        p.globals(behavior.globals);
        for (const ScriptElement& e : behavior.elements) {
            if (e.state) {
                const int i = p.state(e.name, e.text, e.parent);
                // The stored byte is inverted: 0 for an exported state, 1 for any other.
                p.item(i).export_byte = std::uint8_t(e.exported ? 0 : 1);
            } else {
                p.function(e.name, e.text, e.parent, e.exported);
            }
        }
        BehaviorLinks links;
        // There are no objects to bind here, so each global gets an empty entry; add_script_class
        // fills these from its map.
        links.globals.assign(behavior.globals.size(), std::nullopt);
        for (const std::string& name : behavior.references) {
            const int target = index_of(source.behaviors, name);
            if (target < 0) throw SourceError(behavior.name + " references unknown behavior " + name);
            links.refs.push_back(Ref::local(std::uint32_t(target)));
        }
        add_behavior(b, behavior.name, p, links);
    }

    std::vector<Ref> own;
    for (std::size_t i = 0; i < source.behaviors.size(); ++i)
        if (source.behaviors[i].own) own.push_back(Ref::local(std::uint32_t(i)));
    ClassHeader header;
    header.version = source.header_version;
    header.name = source.name;
    header.class_path = source.class_path;
    header.method_names = source.method_names;
    b.add(source.name, "Class").contents(header.bytes()).links(class_links(own));

    if (!source.natives.empty()) {
        NativeDeclarations declarations;
        for (const ScriptNative& n : source.natives) {
            // Each class is listed once, at its first use: natives of classes A, B and A get the
            // indices 0, 1 and 0.
            std::uint32_t index = 0;
            while (index < declarations.classes.size() && declarations.classes[index].name != n.cls) ++index;
            if (index == declarations.classes.size()) declarations.classes.push_back({n.cls, 0});
            declarations.natives.push_back({index, n.signature});
        }
        add_native_class(b, "Natives", declarations);
    }
    return b.bytes();
}

ObjectsBuilder::Object add_script_class(ObjectsBuilder& b, const ClassSource& source, const GlobalObjects& globals) {
    // The source's own file (its behaviors, then its class object) copied
    // into b; the links are made again with the indices b gives them.
    ClassSource plain = source;
    // The native declarations are not carried into b; a caller that needs them there adds them
    // itself, as sample_gui_file does.
    plain.natives.clear();
    const qb::ObjectsFile file(objects_file(plain));
    const std::uint32_t base = b.size();
    const std::uint32_t count = std::uint32_t(plain.behaviors.size());
    // The bound is inclusive because the class object follows the behaviors at index count. Only
    // name, class path and contents are copied, so the new objects get their GUIDs from b.
    for (std::uint32_t i = 0; i <= count; ++i) {
        const qb::ObjectInfo& info = file.objects.at(i);
        b.add(info.name, info.class_path).contents(file.object_data(info).contents);
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const ScriptBehavior& behavior = plain.behaviors[i];
        BehaviorLinks links;
        for (const std::string& name : behavior.globals) {
            const auto it = globals.find(name);
            // A global without an object in the map keeps an empty entry, so the later entries
            // still line up with their names.
            links.globals.push_back(it == globals.end() ? std::nullopt
                                                        : std::optional<Ref>(Ref::local(it->second.index())));
        }
        for (const std::string& name : behavior.references) {
            std::uint32_t target = 0;
            while (target < count && plain.behaviors[target].name != name) ++target;
            if (target == count) throw SourceError(behavior.name + " references unknown behavior " + name);
            // Shifted by the number of objects b held before the copy: with a base of 10, behavior
            // 2 becomes object 12.
            links.refs.push_back(Ref::local(base + target));
        }
        b.object(base + i).links(links.bytes());
    }
    std::vector<Ref> own;
    for (std::uint32_t i = 0; i < count; ++i)
        if (plain.behaviors[i].own) own.push_back(Ref::local(base + i));
    // The class object was copied last, and its handle is what add_executor_property takes as cls.
    return b.object(base + count).links(class_links(own));
}

ObjectsBuilder::Object add_script_class(ObjectsBuilder& b, std::string_view source_text,
                                        const GlobalObjects& globals) {
    return add_script_class(b, parse_class_source(source_text), globals);
}

// The version is both the chunk's id and the choice of layout: two strings with their lengths in
// front, then the rate from version 3 on and two more bytes from version 4 on.
Bytes executor_contents(const ExecutorRecord& desc) {
    qb::ContentsWriter body;
    body.u32(std::uint32_t(desc.skipped.size()));
    body.data.insert(body.data.end(), desc.skipped.begin(), desc.skipped.end());
    // A given entry_length is stored in place of the real size, so the two can differ; otherwise
    // "Entry" stores 5.
    body.u32(desc.entry_length.value_or(std::uint32_t(desc.entry.size())));
    body.data.insert(body.data.end(), desc.entry.begin(), desc.entry.end());
    if (!desc.truncate_after_entry) {
        if (desc.version >= 3) body.u32(desc.rate);
        if (desc.version >= 4) {
            body.data.push_back(desc.start);
            body.data.push_back(desc.second_flag);
        }
    }
    return chunk(desc.version, body.data);
}

ObjectsBuilder::Object add_executor_property(ObjectsBuilder& b, std::string_view name,
                                             const ObjectsBuilder::Object& cls, const ExecutorRecord& desc) {
    auto o = b.add(name, "ClassExecutor").contents(executor_contents(desc));
    o.link_chunk(1, {Ref::local(cls.index())});
    return o;
}

}  // namespace authoring
