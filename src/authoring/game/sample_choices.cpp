#include "authoring/game/sample_choices.h"

#include "authoring/game/menu_records.h"

namespace authoring {

SampleData::Object add_choice_modifier(SampleData& file, const std::string& name, const SampleData::Object& cast,
                                       float order, bool is_default, const std::string& text) {
    const Ref in_cast = Ref::local(cast.index());
    // A modifier's member casts are the second part of its second links chunk.
    const auto modifier =
        file.object(name + " Modifier", "SessionModifier").links(reference_lists_links({{}, {{}, {in_cast}}}));
    DescriptionHeader header;
    header.order = order;
    header.is_default = is_default;
    header.class_chunk = passive_scan_entry(modifier.guid());
    DescriptionLinks links;
    links.casts = {in_cast};
    auto description = file.object(name, "Description\\SessionModifier").contents(header.bytes()).links(links.bytes());
    add_text_value(file, description, "Description", text);
    return description;
}

Bytes master_links_requiring(const std::vector<Ref>& casts, const std::vector<Ref>& required) {
    DescriptionLinks links;
    links.casts = casts;
    Bytes out = links.bytes();
    if (required.empty()) return out;
    const Bytes third = link_chunk(3, required, true);
    out.insert(out.end(), third.begin(), third.end());
    return out;
}

void add_text_value(SampleData& file, const SampleData::Object& parent, const std::string& name,
                    const std::string& text) {
    file.object(name, "Value\\String", parent).contents(string_value(text));
}

}  // namespace authoring
