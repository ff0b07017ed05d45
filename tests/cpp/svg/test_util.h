// Helpers shared by the SVG tests.
#pragma once

#include <functional>
#include <string>

#include "geom/path_ops.h"
#include "svg/svg.h"

namespace svgtest {

using namespace zav::svg;

// Records a non-fatal test failure with the parser's error message but still returns the document,
// so callers check the pointer themselves.
inline std::shared_ptr<Document> must_parse(const std::string& text, const Options& opt = {}) {
  auto r = parse(text, opt);
  if (!r) ADD_FAILURE() << "parse failed: " << r.error;
  return r.document;
}

// Builds a 200 × 200 root with the SVG and xlink namespaces; `attrs` is spliced in after a space,
// before the closing `>`.
inline std::string wrap(const std::string& body, const std::string& attrs = "") {
  return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
         "width='200' "
         "height='200' " +
         attrs + ">" + body + "</svg>";
}

// Visits every node with the transform from its parent group into document space.
inline void walk(const Group& g, const Transform& t,
                 const std::function<void(const Node&, const Transform&)>& fn) {
  for (auto& ch : g.children) {
    fn(ch, t);
    // Visits in pre-order, so a group is seen before its children; each child group composes its
    // own transform onto `t`.
    if (auto* gg = std::get_if<std::shared_ptr<Group>>(&ch)) walk(**gg, t * (*gg)->transform, fn);
    if (auto* tx = std::get_if<std::shared_ptr<Text>>(&ch))
      if ((*tx)->outline) walk(*(*tx)->outline, t * (*tx)->outline->transform, fn);
  }
}

inline int count_paths(const Document& d) {
  int n = 0;
  // Each path adds one, because the bool converts to 0 or 1.
  walk(d.root, d.root.transform, [&](const Node& nd, const Transform&) {
    n += std::holds_alternative<std::shared_ptr<Path>>(nd);
  });
  return n;
}

struct Found {
  std::shared_ptr<Path> path;
  Transform transform;  // of the path's parent space into document space
};

// Keeps only the first path in walk order with the id; if none matches, the returned `path` is
// null.
inline Found find_path(const Document& d, const std::string& id) {
  Found f;
  walk(d.root, d.root.transform, [&](const Node& nd, const Transform& t) {
    if (auto* p = std::get_if<std::shared_ptr<Path>>(&nd))
      if ((*p)->id == id && !f.path) f = {*p, t};
  });
  return f;
}

inline std::shared_ptr<Group> find_group(const Document& d, const std::string& id) {
  std::shared_ptr<Group> out;
  // Starts from the identity transform because only the group itself is wanted.
  walk(d.root, {}, [&](const Node& nd, const Transform&) {
    if (auto* g = std::get_if<std::shared_ptr<Group>>(&nd))
      if ((*g)->id == id && !out) out = *g;
  });
  return out;
}

// Bounds of a path in document space.
inline zav::geom::Rect doc_bounds(const Found& f) {
  auto t = f.transform;
  // Needs a non-null `path`.
  return zav::geom::bounding_box(f.path->data.transformed({t.a, t.b, t.c, t.d, t.e, t.f}));
}

// `std::get` throws unless the fill is set and its paint is a plain colour.
inline Color fill_color(const Path& p) { return std::get<Color>(p.fill->paint); }

}  // namespace svgtest
