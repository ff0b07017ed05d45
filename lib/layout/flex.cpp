#include "layout/internal.h"
namespace zav::layout::detail {
LayoutOutput compute_flex(Impl& t, NodeId id, const LayoutInput& in) { return compute_leaf(t, id, in); }
}
