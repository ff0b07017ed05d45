// Browser-measured layout cases from the shared fixtures folder: build each tree, lay it out
// in the case's viewport and compare every box with what the browser measured.
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "layout/layout.h"

namespace zav::layout {
namespace {

namespace fs = std::filesystem;

// Cases that still fail, with the reason; keep short.
const std::set<std::string> kKnownFailures = {};

// Strips spaces, tabs and newlines from both ends; a string made only of those characters gives an
// empty string rather than a bad substr.
std::string trim(std::string s) {
  auto a = s.find_first_not_of(" \t\n");
  auto b = s.find_last_not_of(" \t\n");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// A trailing '%' becomes a fraction, so "50%" gives percent(0.5). Anything else that does not read
// as a number makes std::stof throw, and that ends the test.
Dimension dim(const std::string& v) {
  if (v == "auto") return Dimension::auto_();
  if (!v.empty() && v.back() == '%') return Dimension::percent(std::stof(v) / 100.0f);
  return Dimension::length(std::stof(v));  // "12px" reads as 12
}
// Has no "auto" branch, so a padding or gap value has to start with a number or a percentage;
// "25%" gives percent(0.25).
LengthPercentage lp(const std::string& v) {
  if (!v.empty() && v.back() == '%') return LengthPercentage::percent(std::stof(v) / 100.0f);
  return LengthPercentage::length(std::stof(v));
}

// Words not listed here give nullopt, which leaves the style field unset, the same as if the
// attribute were absent.
std::optional<AlignItems> item_align(const std::string& v) {
  if (v == "start") return AlignItems::Start;
  if (v == "end") return AlignItems::End;
  if (v == "flex-start") return AlignItems::FlexStart;
  if (v == "flex-end") return AlignItems::FlexEnd;
  if (v == "center") return AlignItems::Center;
  if (v == "baseline") return AlignItems::Baseline;
  if (v == "stretch") return AlignItems::Stretch;
  return std::nullopt;
}
// Same scheme as item_align, with the three space-* distributions and without baseline.
std::optional<AlignContent> content_align(const std::string& v) {
  if (v == "start") return AlignContent::Start;
  if (v == "end") return AlignContent::End;
  if (v == "flex-start") return AlignContent::FlexStart;
  if (v == "flex-end") return AlignContent::FlexEnd;
  if (v == "center") return AlignContent::Center;
  if (v == "stretch") return AlignContent::Stretch;
  if (v == "space-between") return AlignContent::SpaceBetween;
  if (v == "space-around") return AlignContent::SpaceAround;
  if (v == "space-evenly") return AlignContent::SpaceEvenly;
  return std::nullopt;
}

// Splits a CSS track list into tokens: "[names]", "fn(...)" and plain words.
std::vector<std::string> tokens(const std::string& s) {
  // Whitespace and commas only separate tokens. A '[' token runs to its ']'. Any other token runs
  // until whitespace, a comma or a '[' at parenthesis depth zero. So "[a] repeat(2, minmax(1px,
  // 1fr)) 10px" gives "[a]", "repeat(2, minmax(1px, 1fr))" and "10px".
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (std::isspace(static_cast<unsigned char>(s[i])) || s[i] == ',') {
      ++i;
      continue;
    }
    std::size_t j = i;
    if (s[i] == '[') {
      j = s.find(']', i) + 1;
    } else {
      int depth = 0;
      while (j < s.size()) {
        char c = s[j];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        // Breaking on '[' splits "1fr[b]" into "1fr" and "[b]", even with no space between them.
        if (depth == 0 && (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '['))
          break;
        ++j;
      }
    }
    out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Keyword kinds carry a value of 0. A trailing '%' becomes a fraction of 1. Any other text is read
// by std::stof as a length, so "12px" gives 12.
MinTrackSize min_breadth(const std::string& t) {
  if (t == "auto") return {MinTrackSize::Kind::Auto, 0};
  if (t == "min-content") return {MinTrackSize::Kind::MinContent, 0};
  if (t == "max-content") return {MinTrackSize::Kind::MaxContent, 0};
  if (t.back() == '%') return {MinTrackSize::Kind::Percent, std::stof(t) / 100.0f};
  return {MinTrackSize::Kind::Length, std::stof(t)};
}
// '%' is tested before the "fr" suffix. "2fr" gives Fraction with value 2, and a bare length such
// as "40" gives Length 40.
MaxTrackSize max_breadth(const std::string& t) {
  if (t == "auto") return {MaxTrackSize::Kind::Auto, 0};
  if (t == "min-content") return {MaxTrackSize::Kind::MinContent, 0};
  if (t == "max-content") return {MaxTrackSize::Kind::MaxContent, 0};
  if (t.back() == '%') return {MaxTrackSize::Kind::Percent, std::stof(t) / 100.0f};
  if (t.size() > 2 && t.substr(t.size() - 2) == "fr")
    return {MaxTrackSize::Kind::Fraction, std::stof(t)};
  return {MaxTrackSize::Kind::Length, std::stof(t)};
}
// Returns the text between the first '(' and the last ')'. For "repeat(2, minmax(1px, 2fr))" that
// is "2, minmax(1px, 2fr)", so the nested call stays whole.
std::string inner(const std::string& t) {
  auto a = t.find('(');
  return t.substr(a + 1, t.rfind(')') - a - 1);
}

// minmax(...) takes its first two inner tokens as min and max. fit-content(...) takes one length
// or percentage. A single word that is not fr becomes minmax(word, word), so "100px" is
// minmax(100, 100) and "auto" is minmax(auto, auto).
TrackSize track(const std::string& t) {
  if (t.rfind("minmax(", 0) == 0) {
    auto parts = tokens(inner(t));
    return TrackSize::minmax(min_breadth(parts.at(0)), max_breadth(parts.at(1)));
  }
  if (t.rfind("fit-content(", 0) == 0) {
    auto a = trim(inner(t));
    return a.back() == '%' ? TrackSize::fit_content_percent(std::stof(a) / 100.0f)
                           : TrackSize::fit_content_length(std::stof(a));
  }
  auto mx = max_breadth(t);
  if (mx.kind == MaxTrackSize::Kind::Fraction) return TrackSize::fr(mx.value);
  return TrackSize::minmax(min_breadth(t), mx);
}

// Drops the brackets and splits on whitespace: "[a b]" gives {"a", "b"}.
LineNames names(const std::string& t) {
  std::istringstream in(t.substr(1, t.size() - 2));
  LineNames out;
  std::string n;
  while (in >> n) out.push_back(n);
  return out;
}

// Fills the track components and, only if some bracket appears, one LineNames per grid line.
// pending starts with the slot for the line before the first track, and each track or repeat opens
// the next slot. So "[s] 1fr [m] 2fr" gives tracks {1fr, 2fr} and names {{s}, {m}, {}}. Both
// outputs are cleared first, so "none" leaves them empty.
void template_list(const std::string& v, std::vector<TemplateComponent>& comps,
                   TemplateLineNames& line_names) {
  comps.clear();
  line_names.clear();
  if (v == "none") return;
  std::vector<LineNames> pending(1);
  bool any_names = false;
  for (auto& tok : tokens(v)) {
    if (tok[0] == '[') {
      auto n = names(tok);
      pending.back().insert(pending.back().end(), n.begin(), n.end());
      any_names = true;
    } else if (tok.rfind("repeat(", 0) == 0) {
      auto parts = tokens(inner(tok));
      Repetition r;
      if (parts[0] == "auto-fill")
        r.count.kind = RepetitionCount::Kind::AutoFill;
      else if (parts[0] == "auto-fit")
        r.count.kind = RepetitionCount::Kind::AutoFit;
      else
        r.count.count = static_cast<std::uint16_t>(std::min(65535L, std::stol(parts[0])));
      // Inside a repeat, names use the same slot scheme per repeated track: "repeat(3, [a] 1fr)"
      // gives tracks {1fr} and names {{a}, {}}. The names are stored only when the repeat has
      // brackets. A numeric count is clamped to 65535 before the uint16 cast.
      std::vector<LineNames> rn(1);
      bool rep_names = false;
      for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i][0] == '[') {
          auto n = names(parts[i]);
          rn.back().insert(rn.back().end(), n.begin(), n.end());
          rep_names = true;
        } else {
          r.tracks.push_back(track(parts[i]));
          rn.emplace_back();
        }
      }
      if (rep_names) r.line_names = rn;
      comps.push_back(r);
      // A whole repeat takes one slot in the outer list, so names after it attach to the line that
      // follows the repetition.
      pending.emplace_back();
    } else {
      comps.push_back(track(tok));
      pending.emplace_back();
    }
  }
  if (any_names) line_names = pending;
}

// "span 2" gives span(2), because std::stoi skips the leading space. Any other text must be an
// integer line, negative ones included.
GridLine grid_line(const std::string& v) {
  if (v == "auto") return GridLine::auto_();
  if (v.rfind("span", 0) == 0) return GridLine::span(std::stoi(v.substr(4)));
  return GridLine::line(std::stoi(v));
}

// Each attribute of the div is read as one CSS property, with its value trimmed. Unknown names are
// ignored, and a repeated name keeps its last value. For display, any value other than grid or
// none becomes Flex. For position, anything but absolute becomes Relative.
Style style_of(const pugi::xml_node& div) {
  Style s;
  for (auto a : div.attributes()) {
    std::string k = a.name(), v = trim(a.value());
    if (k == "display")
      s.display = v == "grid" ? Display::Grid : v == "none" ? Display::None : Display::Flex;
    else if (k == "position")
      s.position = v == "absolute" ? Position::Absolute : Position::Relative;
    else if (k == "width")
      s.size.width = dim(v);
    else if (k == "height")
      s.size.height = dim(v);
    else if (k == "min-width")
      s.min_size.width = dim(v);
    else if (k == "min-height")
      s.min_size.height = dim(v);
    else if (k == "max-width")
      s.max_size.width = dim(v);
    else if (k == "max-height")
      s.max_size.height = dim(v);
    else if (k == "flex-basis")
      s.flex_basis = dim(v);
    else if (k == "left")
      s.inset.left = dim(v);
    else if (k == "top")
      s.inset.top = dim(v);
    else if (k == "right")
      s.inset.right = dim(v);
    else if (k == "bottom")
      s.inset.bottom = dim(v);
    else if (k == "margin-top")
      s.margin.top = dim(v);
    else if (k == "margin-right")
      s.margin.right = dim(v);
    else if (k == "margin-bottom")
      s.margin.bottom = dim(v);
    else if (k == "margin-left")
      s.margin.left = dim(v);
    else if (k == "padding-top")
      s.padding.top = lp(v);
    else if (k == "padding-right")
      s.padding.right = lp(v);
    else if (k == "padding-bottom")
      s.padding.bottom = lp(v);
    else if (k == "padding-left")
      s.padding.left = lp(v);
    else if (k == "row-gap")
      s.gap.height = lp(v);
    else if (k == "column-gap")
      s.gap.width = lp(v);
    else if (k == "aspect-ratio") {
      // "16/9" gives about 1.778, and a plain number such as "1.5" is used as it is.
      auto slash = v.find('/');
      s.aspect_ratio = slash == std::string::npos
                           ? std::stof(v)
                           : std::stof(v.substr(0, slash)) / std::stof(v.substr(slash + 1));
    } else if (k == "flex-grow")
      s.flex_grow = std::stof(v);
    else if (k == "flex-shrink")
      s.flex_shrink = std::stof(v);
    else if (k == "flex-direction")
      s.flex_direction = v == "column"           ? FlexDirection::Column
                         : v == "row-reverse"    ? FlexDirection::RowReverse
                         : v == "column-reverse" ? FlexDirection::ColumnReverse
                                                 : FlexDirection::Row;
    else if (k == "flex-wrap")
      s.flex_wrap = v == "wrap" ? FlexWrap::Wrap : FlexWrap::NoWrap;
    else if (k == "align-items")
      s.align_items = item_align(v);
    else if (k == "align-self")
      s.align_self = item_align(v);
    else if (k == "justify-items")
      s.justify_items = item_align(v);
    else if (k == "justify-self")
      s.justify_self = item_align(v);
    else if (k == "align-content")
      s.align_content = content_align(v);
    else if (k == "justify-content")
      s.justify_content = content_align(v);
    else if (k == "grid-template-rows")
      template_list(v, s.grid.mut().grid_template_rows, s.grid.mut().grid_template_row_names);
    else if (k == "grid-template-columns")
      template_list(v, s.grid.mut().grid_template_columns, s.grid.mut().grid_template_column_names);
    else if (k == "grid-auto-rows" || k == "grid-auto-columns") {
      // Every token is a track, so "10px 1fr" gives two implicit track sizes that replace the
      // chosen list whole.
      std::vector<TrackSize> list;
      for (auto& tok : tokens(v)) list.push_back(track(tok));
      (k == "grid-auto-rows" ? s.grid.mut().grid_auto_rows : s.grid.mut().grid_auto_columns) = list;
    } else if (k == "grid-auto-flow") {
      // Only these exact strings match, and anything else, "row" included, gives Row.
      s.grid_auto_flow = v == "column"                        ? GridAutoFlow::Column
                         : v == "column dense"                ? GridAutoFlow::ColumnDense
                         : (v == "row dense" || v == "dense") ? GridAutoFlow::RowDense
                                                              : GridAutoFlow::Row;
    } else if (k == "grid-row-start")
      s.grid.mut().grid_row.start = grid_line(v);
    else if (k == "grid-row-end")
      s.grid.mut().grid_row.end = grid_line(v);
    else if (k == "grid-column-start")
      s.grid.mut().grid_column.start = grid_line(v);
    else if (k == "grid-column-end")
      s.grid.mut().grid_column.end = grid_line(v);
  }
  return s;
}

// Depth first: the children are built before their parent so their ids can be passed to new_node.
// Only child elements named div count, in document order.
NodeId build(LayoutTree& t, const pugi::xml_node& div) {
  std::vector<NodeId> kids;
  for (auto c : div.children("div")) kids.push_back(build(t, c));
  return t.new_node(style_of(div), kids);
}

// A missing viewport attribute reads as an empty string and so means max-content; any other text
// is a definite size in pixels.
AvailableSpace space(const std::string& v) {
  if (v == "max-content" || v.empty()) return AvailableSpace::max_content();
  if (v == "min-content") return AvailableSpace::min_content();
  return AvailableSpace::definite(std::stof(v));
}

// Compares the laid-out tree with the expectations; returns the first few mismatches.
void compare(const LayoutTree& t, NodeId id, const pugi::xml_node& exp, bool rounded,
             const std::string& path, std::vector<std::string>& errors) {
  // Checks x, y, width and height. With rounding they must match exactly; without it they may
  // differ by up to 0.01. A missing expected attribute reads as 0.
  const Layout& l = t.layout(id);
  const float got[4] = {l.location.x, l.location.y, l.size.width, l.size.height};
  const char* keys[4] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    float want = exp.attribute(keys[i]).as_float();
    bool ok = rounded ? got[i] == want : std::fabs(got[i] - want) <= 0.01f;
    // The errors vector is shared across the whole recursion, so at most six messages are kept per
    // case, however many boxes differ.
    if (!ok && errors.size() < 6) {
      std::ostringstream m;
      m << path << " " << keys[i] << ": got " << got[i] << ", want " << want;
      errors.push_back(m.str());
    }
  }
  // Layout children and expected nodes are paired by position. Extra ones on either side are not
  // compared, and the path records indices, as in "root/0/2".
  auto kids = t.children(id);
  std::size_t i = 0;
  for (auto c : exp.children("node")) {
    if (i >= kids.size()) break;
    compare(t, kids[i], c, rounded, path + "/" + std::to_string(i), errors);
    ++i;
  }
}

// A non-empty environment variable takes the place of the directory compiled in.
fs::path fixture_dir() {
  const char* env = std::getenv("ZAV_SHARED_DIR");
  fs::path base = env && *env ? fs::path(env) : fs::path(ZAV_SHARED_DIR);
  return base / "layout-fixtures";
}

// Runs every case under `dir`; see the two tests below.
void run_cases(const fs::path& dir) {
  // Collects .xml files from all subdirectories and sorts them, so cases run and report in a
  // stable order.
  std::vector<fs::path> files;
  // ZAV_LAYOUT_CASE=<name part> runs only the matching cases (for debugging).
  const char* only = std::getenv("ZAV_LAYOUT_CASE");
  for (auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".xml" &&
        (!only || e.path().filename().string().find(only) != std::string::npos))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // The empty check applies only when no filter is set, so a filter that matches nothing runs zero
  // cases and passes.
  if (!only) ASSERT_FALSE(files.empty());
  int passed = 0, known = 0;
  std::vector<std::string> failed, fixed_known;
  for (auto& f : files) {
    pugi::xml_document doc;
    // ASSERT returns from run_cases, so one unreadable file stops all remaining cases.
    ASSERT_TRUE(doc.load_file(f.c_str())) << f;
    auto test = doc.child("test");
    std::string name = test.attribute("name").as_string();
    // Rounding is on unless the case sets use-rounding to false, and it also chooses exact or
    // tolerant comparison in compare.
    bool rounded = test.attribute("use-rounding").as_bool(true);
    LayoutTree t;
    t.set_rounding(rounded);
    NodeId root = build(t, test.child("input").child("div"));
    auto vp = test.child("viewport");
    t.compute_layout(root, {space(vp.attribute("width").as_string()),
                            space(vp.attribute("height").as_string())});
    if (only) {
      // In filter mode, prints the unrounded boxes in pre-order, indented two spaces per depth.
      // Children are pushed in reverse so the first child comes off the stack first.
      std::vector<std::pair<NodeId, int>> st{{root, 0}};
      while (!st.empty()) {
        auto [n, d] = st.back();
        st.pop_back();
        auto& u = t.unrounded_layout(n);
        std::printf("%*s%g %g %g %g\n", d * 2, "", u.location.x, u.location.y, u.size.width,
                    u.size.height);
        auto k = t.children(n);
        for (auto i = k.size(); i-- > 0;) st.push_back({k[i], d + 1});
      }
    }
    std::vector<std::string> errors;
    compare(t, root, test.child("expectations").child("node"), rounded, "root", errors);
    // A known failure that still fails is only counted. One that passes is collected so the test
    // can demand its removal from the list.
    bool is_known = kKnownFailures.count(name) > 0;
    if (errors.empty()) {
      ++passed;
      if (is_known) fixed_known.push_back(name);
    } else if (is_known) {
      ++known;
    } else {
      std::string msg = name;
      for (auto& e : errors) msg += "\n    " + e;
      failed.push_back(msg);
    }
  }
  std::string report;
  for (auto& m : failed) report += "\n  " + m;
  // One assertion lists every unexpected failure, each with up to six mismatches, rather than
  // stopping at the first case.
  EXPECT_TRUE(failed.empty()) << failed.size() << " of " << files.size()
                              << " cases failed:" << report;
  for (auto& n : fixed_known) ADD_FAILURE() << n << " passes now: take it off the known failures";
  std::cout << "[ fixtures ] " << passed << " passed, " << known << " known failures, "
            << failed.size() << " failed, of " << files.size() << "\n";
}

TEST(LayoutFixtures, BrowserMeasuredCases) {
  fs::path dir = fixture_dir();
  // Skips, rather than fails, when the shared fixtures are not present.
  if (!fs::is_directory(dir)) GTEST_SKIP() << "layout fixtures not found at " << dir;
  run_cases(dir);
}

// Cases of our own in the same format, with sizes a browser gives: absolutely positioned
// containers sized to fit, intrinsic widths, spans over flexible tracks, ratios in grids.
TEST(LayoutFixtures, OwnCases) { run_cases(fs::path(ZAV_SOURCE_DIR) / "tests/cpp/layout/cases"); }

}  // namespace
}  // namespace zav::layout
