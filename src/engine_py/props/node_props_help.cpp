// The properties part of help() for Window.create and Node.set, built from the rows of
// every property vocabulary.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine_py/props/node_kind_props.h"
#include "engine_py/props/node_layout.h"
#include "engine_py/props/node_props.h"

namespace engine_py::node_props {
namespace {

// Sentences about all the properties under one heading.
constexpr std::pair<const char*, const char*> kHeadingNotes[] = {
    {"terminal", "Its text is read-only, the screen's text (see Node.get)."},
};

// The properties listed under one heading; properties of equal help share one entry.
struct Section {
  std::string heading;
  std::uint16_t kinds = 0;
  std::vector<std::pair<std::string, const char*>> entries;  // "name, name", their help
};

// The heading of an every-kind property is its group's name; that of the others, the
// kinds they apply to ("text, text_input").
std::string heading_of(const Applies& applies) {
  if (!applies.kinds) return applies.phrase;
  std::string out;
  for (std::size_t k = 0; k < en::kKindCount; ++k) {
    if (!((applies.kinds >> k) & 1u)) continue;
    if (!out.empty()) out += ", ";
    out += en::kind_name(static_cast<en::KindTag>(k));
  }
  return out;
}

std::vector<Section> sections_of(const std::vector<PropertyHelp>& rows) {
  std::vector<Section> sections;
  for (const PropertyHelp& row : rows) {
    std::string heading = heading_of(row.applies);
    auto section = std::find_if(sections.begin(), sections.end(),
                                [&](const Section& s) { return s.heading == heading; });
    if (section == sections.end())
      section = sections.insert(sections.end(), Section{std::move(heading), row.applies.kinds});
    auto& entries = section->entries;
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const auto& e) { return std::strcmp(e.second, row.doc) == 0; });
    if (same != entries.end())
      same->first += ", " + std::string(row.name);
    else
      entries.emplace_back(std::string(row.name), row.doc);
  }
  // The every-kind headings first, in the order of their rows; then the others, in the
  // order of the kinds they apply to.
  auto order = [](const Section& s) {
    return s.kinds ? std::pair(1 + std::countr_zero(s.kinds), static_cast<int>(s.kinds))
                   : std::pair(0, 0);
  };
  std::stable_sort(sections.begin(), sections.end(),
                   [&](const Section& a, const Section& b) { return order(a) < order(b); });
  return sections;
}

std::string line_of(const Section& section) {
  std::string out = "  " + section.heading + ": ";
  for (std::size_t i = 0; i < section.entries.size(); ++i) {
    if (i) out += "; ";
    out += section.entries[i].first + " (" + section.entries[i].second + ")";
  }
  out += ".";
  for (const auto& [heading, note] : kHeadingNotes)
    if (section.heading == heading) out += std::string(" ") + note;
  return out;
}

std::string build() {
  std::vector<PropertyHelp> rows;
  node_layout::help(rows);
  common_help(rows);
  node_kind_props::help(rows);
  std::string out = "Common properties (every kind):";
  bool per_kind = false;
  for (const Section& section : sections_of(rows)) {
    if (section.kinds && !per_kind) {
      out += "\nPer kind:";
      per_kind = true;
    }
    out += "\n" + line_of(section);
  }
  return out;
}

}  // namespace

const std::string& properties_help() {
  static const std::string text = build();
  return text;
}

}  // namespace engine_py::node_props
