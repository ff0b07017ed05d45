// Uniformity analysis. Derivatives, texture sampling with implicit derivatives and barriers
// must run in uniform control flow: where all invocations of a quad (or workgroup) take the
// same path. Each function becomes a graph whose edges read "is uniform only if": control
// flow points, values and the contents of variables point at what they depend on. A
// requirement that reaches a source of non-uniformity (a fragment input, a private
// variable, a derivative's result) is an error; what the requirements reach of the
// function's own start and parameters becomes the function's tags, which its callers use.
// Functions are analysed callees first.

#include <map>
#include <memory>
#include <set>
#include <utility>

#include "wgsl/ast.h"

namespace zav::wgsl {

namespace {

// Statement behaviours: how control may leave a statement.
enum : uint8_t { kNext = 1, kBreak = 2, kContinue = 4, kReturn = 8 };
using Behaviors = uint8_t;

Behaviors behave(const Stmt& s);

Behaviors sequence(const std::vector<StmtP>& ss) {
  Behaviors b = kNext;
  for (const auto& s : ss) {
    if (!(b & kNext)) break;  // the rest is unreachable
    b = static_cast<Behaviors>((b & ~kNext) | behave(*s));
  }
  return b;
}

// A loop leaves by `break` (then goes on) or `return`.
Behaviors loop_exit(Behaviors body, Behaviors continuing) {
  Behaviors b = static_cast<Behaviors>((body | continuing) & ~(kContinue | kNext));
  if (b & kBreak) b = static_cast<Behaviors>((b & ~kBreak) | kNext);
  return b;
}

// The body of a `for` or `while` as a loop body: `if !cond { break; }` first.
Behaviors conditional_body(const Stmt& s) {
  return static_cast<Behaviors>((s.a ? Behaviors{kBreak} : Behaviors{0}) | behave(*s.body));
}

Behaviors behave(const Stmt& s) {
  switch (s.kind) {
    case SK::Block:
      return sequence(s.stmts);
    case SK::If:
      return static_cast<Behaviors>(behave(*s.body) |
                                    (s.other ? behave(*s.other) : Behaviors{kNext}));
    case SK::Loop:
      return loop_exit(behave(*s.body), s.other ? behave(*s.other) : Behaviors{kNext});
    case SK::For:
    case SK::While:
      return loop_exit(conditional_body(s), kNext);
    case SK::Switch: {
      Behaviors b = 0;
      for (const auto& c : s.cases) b |= behave(*c.body);
      if (b & kBreak) b = static_cast<Behaviors>((b & ~kBreak) | kNext);
      return b;
    }
    case SK::Break:
      return kBreak;
    case SK::BreakIf:
      return kBreak | kNext;
    case SK::Continue:
      return kContinue;
    case SK::Return:
      return kReturn;
    default:
      return kNext;  // `discard` too: the invocation goes on as a helper
  }
}

// Built-ins that must be called in uniform control flow; `derivative` ones follow the
// derivative_uniformity diagnostic and give a result that may be non-uniform.
struct Restricted {
  bool derivative;
};
const std::map<std::string, Restricted, std::less<>>& restricted_builtins() {
  static const std::map<std::string, Restricted, std::less<>> r = {
      {"dpdx", {true}},
      {"dpdxCoarse", {true}},
      {"dpdxFine", {true}},
      {"dpdy", {true}},
      {"dpdyCoarse", {true}},
      {"dpdyFine", {true}},
      {"fwidth", {true}},
      {"fwidthCoarse", {true}},
      {"fwidthFine", {true}},
      {"textureSample", {true}},
      {"textureSampleBias", {true}},
      {"textureSampleCompare", {true}},
      {"workgroupBarrier", {false}},
      {"storageBarrier", {false}},
      {"textureBarrier", {false}},
      {"workgroupUniformLoad", {false}}};
  return r;
}

// Where a requirement comes from: a restricted call, perhaps inside a callee.
struct Origin {
  std::string function, message;
  Span span;
  std::string why;  // what the call's control flow depends on, in the function it is in
};

// What a function asks of its callers and passes on to them.
struct Tags {
  bool done = false, busy = false;
  bool call_site = false;       // must be called in uniform control flow
  std::string call_site_cause;  // the restricted built-in inside
  bool result_non_uniform = false;
  std::vector<char> param_required;  // the argument must be uniform
  std::vector<std::shared_ptr<const Origin>> param_origin;
  std::vector<char> param_result;     // the result is uniform only if the argument is
  std::vector<char> contents_result;  // ... only if the value the argument points to is
  // Pointer parameters into the function address space.
  std::vector<char> contents_required;     // the value pointed to must be uniform
  std::vector<char> contents_non_uniform;  // the value pointed to may be non-uniform after the call
  // What the value pointed to after the call depends on: (parameter, whether the value it
  // points to rather than the argument itself).
  std::vector<std::vector<std::pair<size_t, bool>>> contents_from;
};

// Where a memory view or a pointer leads.
struct Place {
  enum class Kind : uint8_t { Local, NonUniform, Uniform } kind = Kind::Uniform;
  int var = -1;      // Local: the variable
  bool full = true;  // the whole variable, not a part of it
  int index = -1;    // the uniformity of the view itself (indices), or -1
};

struct Requirement {
  int node;
  std::string message;
  Span span;
  std::shared_ptr<const Origin> origin;  // set when a callee's parameter must be uniform
};

// Tags of every function, analysed on first use.
struct ModuleTags {
  const Module::Impl& m;
  std::vector<Tags> tags;
  std::optional<UniformityFault> fault;
  const Tags& of(size_t fn);
};

class Analysis {
 public:
  Analysis(ModuleTags& mod, size_t fn)
      : mod_(mod), m_(mod.m), fn_(m_.fns[fn]), tags_(mod.tags[fn]) {}

  // Builds the graph of the function; false when a requirement fails (mod_.fault is set).
  bool run() {
    mbnu_ = node();
    cf_start_ = node();
    value_return_ = node();
    severity_ = m_.derivative_uniformity;
    for (const auto& a : fn_.attrs)
      if (a.name == "diagnostic" && a.args.size() == 2 && a.args[1]->kind == EK::Ident &&
          a.args[1]->name == "derivative_uniformity" && a.args[0]->kind == EK::Ident)
        severity_ = a.args[0]->name;
    const bool entry = is_entry();
    const size_t n = fn_.params.size();
    tags_.param_required.assign(n, 0);
    tags_.param_origin.assign(n, nullptr);
    tags_.param_result.assign(n, 0);
    tags_.contents_result.assign(n, 0);
    tags_.contents_required.assign(n, 0);
    tags_.contents_non_uniform.assign(n, 0);
    tags_.contents_from.assign(n, {});
    scopes_.emplace_back();
    for (size_t i = 0; i < n; ++i) {
      const Param& p = fn_.params[i];
      int pn = node(entry ? "the entry-point input `" + p.name + "`"
                          : "the parameter `" + p.name + "`, which is not uniform where `" +
                                fn_.name + "` is called");
      params_.push_back(pn);
      contents_.push_back(-1);
      returned_contents_.push_back(-1);
      if (entry && !uniform_input(p)) edge(pn, mbnu_);
      Sym sym;
      if (p.type && p.type->name == "ptr" && !p.type->words.empty()) {
        sym.kind = Sym::Kind::Pointer;
        const std::string& space = p.type->words[0];
        if (space == "function") {
          // Seen as a local variable holding what the pointer points to.
          contents_[i] = node();
          returned_contents_[i] = node();
          sym.place = {Place::Kind::Local, new_var(contents_[i]), true, pn};
          fn_ptr_vars_.push_back({i, sym.place.var});
        } else {
          sym.place = {space == "uniform" ? Place::Kind::Uniform : Place::Kind::NonUniform, -1,
                       true, pn};
        }
      } else {
        sym.kind = Sym::Kind::Value;
        sym.node = pn;
      }
      scopes_.back()[p.name] = sym;
    }
    if (fn_.body) {
      if (!fn_.body->derivative_uniformity.empty()) severity_ = fn_.body->derivative_uniformity;
      walk_list(fn_.body->stmts, cf_start_);
      if (sequence(fn_.body->stmts) & kNext) note_return_contents();
    }
    return conclude();
  }

 private:
  struct Sym {
    enum class Kind : uint8_t { Value, Var, Pointer } kind = Kind::Value;
    int node = -1;  // Value
    int var = -1;   // Var
    Place place;    // Pointer
  };
  struct Target {  // where `break` and `continue` lead
    bool is_loop = false;
    std::vector<std::vector<int>> breaks, continues;
  };
  using State = std::vector<int>;  // the value node of each local variable

  // ---- graph
  int node(std::string label = {}) {
    edges_.emplace_back();
    labels_.push_back(std::move(label));
    return static_cast<int>(edges_.size() - 1);
  }
  void edge(int from, int to) {
    if (from >= 0 && to >= 0 && from != to) edges_[static_cast<size_t>(from)].push_back(to);
  }
  int join(int a, int b) {
    if (a < 0 || a == b) return b;
    if (b < 0) return a;
    int n = node();
    edge(n, a);
    edge(n, b);
    return n;
  }
  int new_var(int value) {
    vals_.push_back(value);
    return static_cast<int>(vals_.size() - 1);
  }
  // An expression as written, shortened.
  std::string text(const Expr& e) const {
    std::string t = m_.source.substr(e.span.offset, e.span.length);
    for (char& c : t)
      if (c == '\n' || c == '\t' || c == '\r') c = ' ';
    if (t.size() > 40) t = t.substr(0, 37) + "...";
    return "`" + t + "`";
  }

  bool is_entry() const {
    for (const auto& a : fn_.attrs)
      if (a.name == "vertex" || a.name == "fragment" || a.name == "compute") return true;
    return false;
  }
  static bool uniform_input(const Param& p) {
    for (const auto& a : p.attrs)
      if (a.name == "builtin" && a.args.size() == 1 && a.args[0]->kind == EK::Ident)
        return a.args[0]->name == "workgroup_id" || a.args[0]->name == "num_workgroups";
    return false;
  }

  // ---- names
  const Sym* find(const std::string& name) const {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto f = it->find(name);
      if (f != it->end()) return &f->second;
    }
    return nullptr;
  }
  // A module-scope name as a place in memory, if it is a variable.
  std::optional<Place> global_place(const std::string& name) const {
    auto d = m_.globals.find(name);
    if (d == m_.globals.end() || d->second.kind != DeclKind::Var) return std::nullopt;
    const GlobalVar& g = m_.vars[d->second.index];
    if (g.is_const) return std::nullopt;
    bool shared = g.space == "private" || g.space == "workgroup" ||
                  (g.space == "storage" && g.access == "read_write");
    return Place{shared ? Place::Kind::NonUniform : Place::Kind::Uniform};
  }

  // ---- memory views and pointers
  // The place a pointer expression points to, with the control flow after it.
  std::optional<std::pair<int, Place>> pointer(const Expr& e, int cf) {
    if (e.kind == EK::Unary && e.op == Op::AddrOf) return view(*e.kids[0], cf);
    if (e.kind == EK::Ident)
      if (const Sym* s = find(e.name); s && s->kind == Sym::Kind::Pointer)
        return std::pair{cf, s->place};
    return std::nullopt;
  }
  // The place a reference expression names.
  std::optional<std::pair<int, Place>> view(const Expr& e, int cf) {
    switch (e.kind) {
      case EK::Ident: {
        if (const Sym* s = find(e.name)) {
          if (s->kind == Sym::Kind::Var)
            return std::pair{cf, Place{Place::Kind::Local, s->var, true, -1}};
          return std::nullopt;
        }
        if (auto g = global_place(e.name)) return std::pair{cf, *g};
        return std::nullopt;
      }
      case EK::Unary:
        if (e.op == Op::Deref) return pointer(*e.kids[0], cf);
        return std::nullopt;
      case EK::Member:
      case EK::Index: {
        auto base = view(*e.kids[0], cf);
        if (!base) base = pointer(*e.kids[0], cf);  // `p.x` and `p[i]` through a pointer
        if (!base) return std::nullopt;
        base->second.full = false;
        if (e.kind == EK::Index) {
          auto [cf2, v] = rhs(*e.kids[1], base->first);
          base->first = cf2;
          base->second.index = join(base->second.index, v);
        }
        return base;
      }
      default:
        return std::nullopt;
    }
  }
  // The value a load from `p` gives.
  int load(const Place& p, int cf) {
    int v = cf;
    if (p.kind == Place::Kind::Local) v = join(cf, vals_[static_cast<size_t>(p.var)]);
    if (p.kind == Place::Kind::NonUniform) v = mbnu_;
    return join(v, p.index);
  }

  // ---- expressions: (control flow after, value)
  std::pair<int, int> rhs(const Expr& e, int cf) {
    switch (e.kind) {
      case EK::Bool:
      case EK::Int:
      case EK::Float:
        return {cf, cf};
      case EK::Ident: {
        if (const Sym* s = find(e.name)) {
          if (s->kind == Sym::Kind::Value) return {cf, join(cf, s->node)};
          if (s->kind == Sym::Kind::Var) return {cf, join(cf, vals_[static_cast<size_t>(s->var)])};
          return {cf, join(cf, s->place.index)};  // a pointer's own uniformity
        }
        if (auto g = global_place(e.name)) {
          if (g->kind == Place::Kind::NonUniform) {
            int n = node("`" + e.name +
                         "`, a module-scope variable that may differ between invocations");
            edge(n, mbnu_);
            return {cf, n};
          }
        }
        return {cf, cf};  // constants, uniforms, textures, samplers
      }
      case EK::Unary: {
        if (e.op == Op::AddrOf) {
          if (auto v = view(*e.kids[0], cf)) return {v->first, join(v->first, v->second.index)};
          return rhs(*e.kids[0], cf);
        }
        if (e.op == Op::Deref) {
          if (auto v = pointer(*e.kids[0], cf)) return {v->first, load(v->second, v->first)};
        }
        return rhs(*e.kids[0], cf);
      }
      case EK::Binary: {
        auto [cf1, v1] = rhs(*e.kids[0], cf);
        if (e.op == Op::LAnd || e.op == Op::LOr) {
          // The right side runs only where the left one did not decide.
          int c =
              branch_on(v1, std::string("the right side of `") + (e.op == Op::LAnd ? "&&" : "||") +
                                "` runs only where " + text(*e.kids[0]) + " is " +
                                (e.op == Op::LAnd ? "true" : "false"));
          auto [cf2, v2] = rhs(*e.kids[1], c);
          (void)cf2;
          return {cf, v2};
        }
        auto [cf2, v2] = rhs(*e.kids[1], cf1);
        return {cf2, join(v1, v2)};
      }
      case EK::Member:
      case EK::Index: {
        if (auto v = view(e, cf)) return {v->first, load(v->second, v->first)};
        auto [cf1, v1] = rhs(*e.kids[0], cf);
        if (e.kind == EK::Member) return {cf1, v1};
        auto [cf2, v2] = rhs(*e.kids[1], cf1);
        return {cf2, join(v1, v2)};
      }
      case EK::Call:
        return call(e, cf);
    }
    return {cf, cf};
  }

  std::pair<int, int> call(const Expr& e, int cf) {
    const std::string& name = e.callee->name;
    auto d = m_.globals.find(name);
    const bool user = d != m_.globals.end() && d->second.kind == DeclKind::Fn;
    const Tags* callee = user ? &mod_.of(d->second.index) : nullptr;
    if (mod_.fault) return {cf, cf};
    // Arguments, in order; pointers keep the place they point to.
    std::vector<int> args;
    std::vector<std::optional<Place>> places;
    for (const auto& k : e.kids) {
      if (auto p = pointer(*k, cf)) {
        cf = p->first;
        args.push_back(join(cf, p->second.index));
        places.push_back(p->second);
      } else {
        auto [cf1, v] = rhs(*k, cf);
        cf = cf1;
        args.push_back(v);
        places.push_back(std::nullopt);
      }
    }
    if (!user) {
      auto r = restricted_builtins().find(name);
      if (r != restricted_builtins().end()) {
        if (!r->second.derivative || severity_ == "error")
          require(cf, "`" + name + "` must only be called from uniform control flow", e.span, name);
        if (r->second.derivative) {
          int result = node("the result of `" + name + "`");
          edge(result, mbnu_);
          return {cf, result};
        }
      }
      // Other built-ins and constructors: the result is as uniform as the arguments.
      int result = cf;
      for (size_t i = 0; i < args.size(); ++i) {
        result = join(result, args[i]);
        if (places[i]) result = join(result, load(*places[i], cf));
      }
      return {cf, result};
    }
    const Tags& t = *callee;
    if (t.call_site)
      require(cf,
              "`" + name + "` must only be called from uniform control flow, as it calls `" +
                  t.call_site_cause + "`",
              e.span, t.call_site_cause);
    int result = node(t.result_non_uniform ? "the result of `" + name + "`" : "");
    edge(result, cf);
    if (t.result_non_uniform) edge(result, mbnu_);
    const State before = vals_;
    auto contents = [&](size_t i) {
      return places[i] && places[i]->kind == Place::Kind::Local
                 ? before[static_cast<size_t>(places[i]->var)]
                 : -1;
    };
    for (size_t i = 0; i < args.size() && i < t.param_required.size(); ++i) {
      if (t.param_required[i])
        require(args[i], "argument " + std::to_string(i + 1) + " of `" + name + "` must be uniform",
                e.kids[i]->span, name, t.param_origin[i]);
      if (t.contents_required[i] && contents(i) >= 0)
        require(contents(i),
                "the value argument " + std::to_string(i + 1) + " of `" + name +
                    "` points to must be uniform",
                e.kids[i]->span, name);
      if (t.param_result[i]) edge(result, args[i]);
      if (t.contents_result[i]) edge(result, contents(i));
    }
    // What the callee may have written through its pointer parameters.
    for (size_t i = 0; i < args.size() && i < t.contents_from.size(); ++i) {
      if (!places[i] || places[i]->kind != Place::Kind::Local) continue;
      // (The old value is among what it depends on when the callee may leave it.)
      int after =
          node(t.contents_non_uniform[i] ? "what `" + name + "` writes through its pointer" : "");
      edge(after, cf);
      if (t.contents_non_uniform[i]) edge(after, mbnu_);
      for (auto [j, pointed] : t.contents_from[i])
        if (j < args.size()) edge(after, pointed ? contents(j) : args[j]);
      vals_[static_cast<size_t>(places[i]->var)] = after;
    }
    return {cf, result};
  }

  void require(int n, std::string message, Span span, const std::string& cause,
               std::shared_ptr<const Origin> origin = nullptr) {
    reqs_.push_back({n, std::move(message), span, std::move(origin)});
    if (tags_.call_site_cause.empty()) tags_.call_site_cause = cause;
  }

  // ---- statements: the control flow after each
  int walk_list(const std::vector<StmtP>& ss, int cf) {
    for (const auto& s : ss) {
      cf = walk(*s, cf);
      if (!(behave(*s) & kNext)) break;  // the rest is unreachable
    }
    return cf;
  }

  int walk_block(const Stmt& s, int cf) {
    scopes_.emplace_back();
    cf = s.kind == SK::Block ? under(s, [&] { return walk_list(s.stmts, cf); }) : walk(s, cf);
    scopes_.pop_back();
    return cf;
  }

  // A node for control flow that depends on a condition.
  int branch_on(int value, const std::string& what) {
    int n = node(what);
    edge(n, value);
    return n;
  }

  // The variables' values where several paths meet.
  State merge(const std::vector<State>& states, const State& fallback) {
    if (states.empty()) return fallback;
    State out = states[0];
    for (size_t k = 1; k < states.size(); ++k) {
      if (out.size() < states[k].size()) out.resize(states[k].size(), -1);
      for (size_t v = 0; v < states[k].size(); ++v) out[v] = join(out[v], states[k][v]);
    }
    return out;
  }

  // Runs f with the severity a statement's `@diagnostic` gives, when it has one.
  template <class F>
  int under(const Stmt& s, F&& f) {
    if (s.derivative_uniformity.empty()) return f();
    std::string outer = std::exchange(severity_, s.derivative_uniformity);
    const int cf = f();
    severity_ = std::move(outer);
    return cf;
  }

  int walk(const Stmt& s, int cf) {
    return under(s, [&] { return walk_statement(s, cf); });
  }

  int walk_statement(const Stmt& s, int cf) {
    switch (s.kind) {
      case SK::Block:
        return walk_block(s, cf);
      case SK::Let:
      case SK::Const: {
        Sym sym;
        if (auto p = pointer(*s.a, cf)) {
          sym.kind = Sym::Kind::Pointer;
          sym.place = p->second;
          sym.place.index = join(p->first, p->second.index);
          cf = p->first;
        } else {
          auto [cf1, v] = rhs(*s.a, cf);
          cf = cf1;
          sym.node = v;
        }
        scopes_.back()[s.name] = sym;
        return cf;
      }
      case SK::Var: {
        int v = cf;  // the zero value
        if (s.a) std::tie(cf, v) = rhs(*s.a, cf);
        Sym sym;
        sym.kind = Sym::Kind::Var;
        sym.var = new_var(v);
        scopes_.back()[s.name] = sym;
        return cf;
      }
      case SK::Assign:
        return assign(*s.a, s.b.get(), s.compound, cf);
      case SK::Incr:
      case SK::Decr:
        return assign(*s.a, nullptr, true, cf);
      case SK::Phony:
        return rhs(*s.a, cf).first;
      case SK::Call:
        return call(*s.a, cf).first;
      case SK::If: {
        auto [cf1, v] = rhs(*s.a, cf);
        (void)cf1;
        int c = branch_on(
            v, "the `if` on " + text(*s.a) + " may go different ways for different invocations");
        const State before = vals_;
        std::vector<State> out;
        int cf_then = walk_block(*s.body, c);
        if (behave(*s.body) & kNext) out.push_back(vals_);
        vals_ = before;
        int cf_else = c;
        if (s.other) cf_else = walk_block(*s.other, c);
        if (!s.other || (behave(*s.other) & kNext)) out.push_back(vals_);
        vals_ = merge(out, before);
        if (behave(s) == kNext) return cf;
        int end = node();
        edge(end, cf_then);
        edge(end, cf_else);
        return end;
      }
      case SK::Switch: {
        auto [cf1, v] = rhs(*s.a, cf);
        (void)cf1;
        int c = branch_on(v, "the `switch` on " + text(*s.a) +
                                 " may go different ways for different invocations");
        const State before = vals_;
        targets_.push_back({});
        std::vector<int> ends;
        std::vector<State> out;
        for (const auto& k : s.cases) {
          vals_ = before;
          ends.push_back(walk_block(*k.body, c));
          if (behave(*k.body) & kNext) out.push_back(vals_);
        }
        for (auto& b : targets_.back().breaks) out.push_back(std::move(b));
        targets_.pop_back();
        vals_ = merge(out, before);
        if (behave(s) == kNext) return cf;
        int end = node();
        for (int e : ends) edge(end, e);
        return end;
      }
      case SK::Loop:
        return loop(s, nullptr, *s.body, s.other.get(), nullptr, cf);
      case SK::While:
        return loop(s, s.a.get(), *s.body, nullptr, nullptr, cf);
      case SK::For: {
        scopes_.emplace_back();
        if (s.init) cf = walk(*s.init, cf);
        cf = loop(s, s.a.get(), *s.body, nullptr, s.update.get(), cf);
        scopes_.pop_back();
        return cf;
      }
      case SK::Break:
        if (!targets_.empty()) targets_.back().breaks.push_back(vals_);
        return cf;
      case SK::Continue:
        for (auto it = targets_.rbegin(); it != targets_.rend(); ++it)
          if (it->is_loop) {
            it->continues.push_back(vals_);
            break;
          }
        return cf;
      case SK::BreakIf: {
        auto [cf1, v] = rhs(*s.a, cf);
        if (!targets_.empty()) targets_.back().breaks.push_back(vals_);
        int end = node("the `break if` on " + text(*s.a) +
                       " may end the loop at different times for different invocations");
        edge(end, cf1);
        edge(end, v);
        return end;
      }
      case SK::Return: {
        if (s.a) {
          auto [cf1, v] = rhs(*s.a, cf);
          edge(value_return_, v);
          cf = cf1;
        }
        note_return_contents();
        return cf;
      }
      default:
        return cf;  // discard, const_assert, empty
    }
  }

  // `x = e`, `x op= e`, `x++`: the variable's new value.
  int assign(const Expr& lhs, const Expr* value, bool reads_old, int cf) {
    auto place = view(lhs, cf);
    if (!place) {
      // A write through a pointer parameter of another address space, or nothing to track.
      int out = value ? rhs(*value, cf).first : cf;
      return out;
    }
    int cf1 = place->first;
    int v = cf1;
    if (value) std::tie(cf1, v) = rhs(*value, cf1);
    const Place& p = place->second;
    if (p.kind != Place::Kind::Local) return cf1;
    size_t var = static_cast<size_t>(p.var);
    int n = node();
    edge(n, cf);
    edge(n, v);
    edge(n, p.index);
    if (reads_old || !p.full) edge(n, vals_[var]);  // the rest of the old value stays
    vals_[var] = n;
    return cf1;
  }

  // loop, while and for. `cond` (while, for) breaks when false; `update` (for) is the
  // continuing block; `continuing` (loop) may end in `break if`.
  int loop(const Stmt& s, const Expr* cond, const Stmt& body, const Stmt* continuing,
           const Stmt* update, int cf) {
    Behaviors b1 = cond ? conditional_body(s) : behave(body);
    const bool iterates = b1 & (kNext | kContinue);
    int head = cf;
    std::vector<int> headers;
    if (iterates) {
      head = node();
      edge(head, cf);
      // Each variable's value at the start of an iteration: from before the loop and from
      // the end of the previous iteration (edges added at the end).
      for (int& v : vals_) {
        int h = node();
        edge(h, v);
        headers.push_back(h);
        v = h;
      }
    }
    targets_.push_back({true, {}, {}});
    scopes_.emplace_back();
    int c = head;
    if (cond) {
      auto [cf1, v] = rhs(*cond, head);
      (void)cf1;
      targets_.back().breaks.push_back(vals_);
      c = branch_on(v, "the loop condition " + text(*cond) +
                           " may end the loop at different times for different invocations");
    }
    // The body and the continuing block share one scope (`continuing` sees the body's names).
    int cf1 = body.kind == SK::Block ? under(body, [&] { return walk_list(body.stmts, c); })
                                     : walk(body, c);
    std::vector<State> into_continuing = std::move(targets_.back().continues);
    targets_.back().continues.clear();
    if (behave(body) & kNext) into_continuing.push_back(vals_);
    vals_ = merge(into_continuing, vals_);
    int cf2 = cf1;
    if (continuing) cf2 = under(*continuing, [&] { return walk_list(continuing->stmts, cf1); });
    if (update) cf2 = walk(*update, cf1);
    scopes_.pop_back();
    if (iterates) {
      edge(head, cf2);
      for (size_t v = 0; v < headers.size(); ++v) edge(headers[v], vals_[v]);
    }
    State after = merge(targets_.back().breaks, vals_);
    targets_.pop_back();
    vals_ = after;
    if (!iterates) return (b1 & kReturn) ? cf1 : cf;
    return (b1 & kReturn) ? head : cf;
  }

  void note_return_contents() {
    for (auto [i, var] : fn_ptr_vars_) edge(returned_contents_[i], vals_[static_cast<size_t>(var)]);
  }

  // ---- conclusions
  // The nodes reachable from `from` along `adj`.
  static std::vector<char> flood(const std::vector<std::vector<int>>& adj,
                                 const std::vector<int>& from) {
    std::vector<char> seen(adj.size(), 0);
    std::vector<int> stack;
    for (int f : from)
      if (f >= 0 && !seen[static_cast<size_t>(f)])
        seen[static_cast<size_t>(f)] = 1, stack.push_back(f);
    while (!stack.empty()) {
      int n = stack.back();
      stack.pop_back();
      for (int t : adj[static_cast<size_t>(n)])
        if (!seen[static_cast<size_t>(t)]) seen[static_cast<size_t>(t)] = 1, stack.push_back(t);
    }
    return seen;
  }
  std::vector<char> reach(const std::vector<int>& from) const { return flood(edges_, from); }

  // Why a requirement reaches `to`: the labelled node nearest the requirement on a shortest
  // path, and the one nearest `to`.
  std::string why(int from, int to) const {
    std::vector<int> parent(edges_.size(), -2);
    std::vector<int> queue{from};
    parent[static_cast<size_t>(from)] = -1;
    for (size_t k = 0; k < queue.size() && parent[static_cast<size_t>(to)] == -2; ++k)
      for (int t : edges_[static_cast<size_t>(queue[k])])
        if (parent[static_cast<size_t>(t)] == -2)
          parent[static_cast<size_t>(t)] = queue[k], queue.push_back(t);
    std::vector<std::string> found;
    for (int n = to; n >= 0; n = parent[static_cast<size_t>(n)])
      if (!labels_[static_cast<size_t>(n)].empty())
        found.push_back(labels_[static_cast<size_t>(n)]);
    if (found.empty()) return "";
    std::string out = found.back();  // nearest the requirement
    if (found.size() > 1) out += " (it depends on " + found.front() + ")";
    return out;
  }

  bool conclude() {
    std::vector<std::vector<int>> back(edges_.size());
    for (size_t n = 0; n < edges_.size(); ++n)
      for (int t : edges_[n]) back[static_cast<size_t>(t)].push_back(static_cast<int>(n));
    auto reaching = [&](int to) {
      return flood(back, {to});
    };  // nodes from which `to` is reachable
    const std::vector<char> non_uniform = reaching(mbnu_);
    std::vector<int> required;
    for (const auto& r : reqs_) {
      if (non_uniform[static_cast<size_t>(r.node)]) {
        // A callee's requirement on a parameter is reported where the callee's call is.
        std::string cause = why(r.node, mbnu_);
        if (r.origin)
          mod_.fault = UniformityFault{r.origin->function, r.origin->message + ": " + r.origin->why,
                                       r.origin->span};
        else
          mod_.fault = UniformityFault{
              fn_.name, cause.empty() ? r.message : r.message + ": " + cause, r.span};
        return false;
      }
      required.push_back(r.node);
    }
    auto req = reach(required);
    tags_.call_site = req[static_cast<size_t>(cf_start_)];
    auto ret = reach({value_return_});
    tags_.result_non_uniform = ret[static_cast<size_t>(mbnu_)];
    auto pointed = [&](const std::vector<char>& seen, size_t j) {
      return contents_[j] >= 0 && seen[static_cast<size_t>(contents_[j])];
    };
    for (size_t i = 0; i < params_.size(); ++i) {
      tags_.param_required[i] = req[static_cast<size_t>(params_[i])];
      if (tags_.param_required[i]) {
        // The first requirement that reaches the parameter explains it to callers.
        const auto to_param = reaching(params_[i]);
        for (const auto& r : reqs_) {
          if (!to_param[static_cast<size_t>(r.node)]) continue;
          tags_.param_origin[i] = r.origin
                                      ? r.origin
                                      : std::make_shared<const Origin>(Origin{
                                            fn_.name, r.message, r.span, why(r.node, params_[i])});
          break;
        }
      }
      tags_.param_result[i] = ret[static_cast<size_t>(params_[i])];
      tags_.contents_result[i] = pointed(ret, i);
      if (contents_[i] < 0) continue;
      tags_.contents_required[i] = req[static_cast<size_t>(contents_[i])];
      auto after = reach({returned_contents_[i]});
      tags_.contents_non_uniform[i] = after[static_cast<size_t>(mbnu_)];
      for (size_t j = 0; j < params_.size(); ++j) {
        if (after[static_cast<size_t>(params_[j])]) tags_.contents_from[i].push_back({j, false});
        if (pointed(after, j)) tags_.contents_from[i].push_back({j, true});
      }
    }
    return true;
  }

  ModuleTags& mod_;
  const Module::Impl& m_;
  const FnDecl& fn_;
  Tags& tags_;
  std::string severity_;
  std::vector<std::vector<int>> edges_;
  std::vector<std::string> labels_;
  int mbnu_ = -1, cf_start_ = -1, value_return_ = -1;
  std::vector<int> params_, contents_, returned_contents_;
  std::vector<std::pair<size_t, int>> fn_ptr_vars_;  // (parameter, its local variable)
  std::vector<std::map<std::string, Sym>> scopes_;
  State vals_;
  std::vector<Target> targets_;
  std::vector<Requirement> reqs_;
};

const Tags& ModuleTags::of(size_t fn) {
  Tags& t = tags[fn];
  if (t.done || t.busy || fault) return t;  // (recursion is refused before the analysis)
  t.busy = true;
  Analysis(*this, fn).run();
  t.busy = false;
  t.done = true;
  return t;
}

}  // namespace

std::optional<UniformityFault> find_uniformity_fault(const Module::Impl& m) {
  ModuleTags mod{m, std::vector<Tags>(m.fns.size()), std::nullopt};
  for (size_t i = 0; i < m.fns.size() && !mod.fault; ++i) mod.of(i);
  return mod.fault;
}

}  // namespace zav::wgsl
