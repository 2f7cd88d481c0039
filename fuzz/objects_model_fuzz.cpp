// The exact reader, and what it promises: a file read without remarks writes
// back byte for byte; any model it reads writes a file that reads back the
// same without remarks; the loading reader accepts it and agrees.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "data/objects_file.h"
#include "data/objects_model.h"

namespace {

// Aborting turns a broken promise into a crash that the fuzzer reports with its input; the message
// on stderr says which promise broke.
void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "objects_model_fuzz: %s\n", what);
    std::abort();
}

// data_offset takes no part in the result: it tells where the data lies in one particular file,
// not what the object is. check_rewrite compares the agent's offset separately.
bool same_info(qbo::Info a, qbo::Info b) {
    a.data_offset = b.data_offset = 0;
    return a.version == b.version && a.size == b.size && a.name == b.name &&
           a.class_path == b.class_path && a.guid == b.guid && a.flag == b.flag && a.stamp == b.stamp &&
           a.flags == b.flags && a.tail == b.tail && a.ext_size == b.ext_size && a.ext_tail == b.ext_tail;
}

// The sizes of ex are compared first, so the loop below can index both lists with the same i.
bool same_object(const qbo::Object& a, const qbo::Object& b) {
    if (!same_info(a.info, b.info) || a.contents != b.contents || a.packed != b.packed ||
        a.links != b.links || a.children != b.children || a.ex.size() != b.ex.size())
        return false;
    for (std::size_t i = 0; i < a.ex.size(); ++i)
        if (a.ex[i].name != b.ex[i].name || a.ex[i].kind != b.ex[i].kind || a.ex[i].payload != b.ex[i].payload)
            return false;
    return true;
}

// Compares the model with its own rewritten form and not with the input bytes, so it holds for
// files with remarks too.
void check_rewrite(const qbo::File& f) {
    const auto again = qbo::File::read(f.write());
    check(again.notes.empty(), "canonical output has remarks");
    check(again.signature == f.signature && again.trailing == f.trailing && again.pool == f.pool &&
              again.contents_tail == f.contents_tail && again.header_tail == f.header_tail &&
              same_info(again.agent, f.agent) && again.agent.data_offset == f.agent.data_offset,
          "rewritten file differs");
    // This has to come before the loop: check aborts on a mismatch, which keeps again.objects[i]
    // in range.
    check(again.objects.size() == f.objects.size(), "rewritten object count differs");
    for (std::size_t i = 0; i < f.objects.size(); ++i)
        check(same_object(again.objects[i], f.objects[i]), "rewritten object differs");
}

// Takes the original input, not a rewritten file, so both readers saw the same bytes and even
// data_offset must agree. A FormatError from here is caught nowhere and so ends the run as a
// finding.
void check_loading_reader_agrees(const qbo::Bytes& bytes, const qbo::File& f) {
    const qb::ObjectsFile file(bytes);  // must not throw
    check(file.objects.size() == f.objects.size(), "loading reader: object count");
    for (std::size_t i = 0; i < f.objects.size(); ++i) {
        const auto& info = file.objects[i];
        const auto& o = f.objects[i];
        check(info.name == o.info.name_text() && info.class_path == o.info.class_text() &&
                  info.guid.bytes == o.info.guid.bytes && info.flags == o.info.flags &&
                  info.stamp == o.info.stamp && info.data_offset == o.info.data_offset,
              "loading reader: object info");
        const auto data = file.object_data(info);
        check(data.contents == o.contents && data.links == o.links && data.children == o.children &&
                  data.ex.size() == o.ex.size(),
              "loading reader: object data");
        // The check above has already compared the entry counts, so data.ex[j] exists for each j.
        for (std::size_t j = 0; j < o.ex.size(); ++j) {
            const auto payload = file.ex_payload(data.ex[j]);
            check(payload.kind == o.ex[j].kind && payload.bytes == o.ex[j].payload,
                  "loading reader: payload");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qbo::Bytes input(data, data + size);
    // This read's result is thrown away: it may succeed or raise qbo::Error, and the read below
    // alone decides whether the checks run.
    try {
        (void)qbo::File::read(input, true);
    } catch (const qbo::Error&) {
    }
    qbo::File f;
    try {
        f = qbo::File::read(input);
    } catch (const qbo::Error&) {
        // A rejected input is a normal outcome, as the promises cover only files that the reader
        // accepts.
        return 0;
    }
    if (f.notes.empty()) check(f.write() == input, "a file without remarks does not write back alike");
    // These calls stand outside the try blocks, so a qbo::Error raised while rewriting or reading
    // back is a finding and not a rejected input.
    check_rewrite(f);
    check_loading_reader_agrees(input, f);
    return 0;
}
