/*
 * Decides whether a WGSL shader may be used: it is parsed, then every function is walked by
 * `Checker`, which records the first broken rule. On a CPU adapter it also estimates how many loop
 * iterations the entry point may run and rejects shaders that can exceed kCpuAdapterLoopLimit.
 * Each function's cost is memoised, so `function(entry)` after `all_functions` reuses the results.
 * A recursive call is costed as unbounded. Builds without the WGSL front end reject every shader.
 */
#include "engine_render/webgpu_portable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>

#ifdef ZAV_HAVE_WGSL
#include "wgsl/ast.h"
#include "wgsl/wgsl.h"
#endif

namespace engine_render::webgpu_portable {

#ifndef ZAV_HAVE_WGSL
// Without a front end nothing can be checked, so every shader is refused.
Verdict check(const std::string&, const std::string&, bool) { return {false, "no WGSL front end"}; }
#else

namespace {
namespace w = zav::wgsl;
// Sums and products with infinity stay infinite, so one unbounded loop makes every caller's cost
// unbounded too.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

class Checker {
 public:
  // With count_loops false, costs are not used; loops count once and only the rules are enforced.
  Checker(const w::Module::Impl& m, bool count_loops) : m_(m), count_loops_(count_loops) {}

  // Holds the first failure only; later calls to `fail` leave it.
  std::optional<std::string> problem;

  // Iterations a function may run, walking every statement (also checking the other rules).
  double function(const std::string& name) {
    if (auto it = costs_.find(name); it != costs_.end()) return it->second;
    auto fn = std::find_if(m_.fns.begin(), m_.fns.end(),
                           [&](const w::FnDecl& f) { return f.name == name; });
    // Unknown or bodiless functions cost nothing.
    if (fn == m_.fns.end() || !fn->body) return 0;
    // Re-entering a function still being walked means recursion, which is costed as unbounded.
    if (!visiting_.insert(name).second) return kUnbounded;
    const double c = stmt(*fn->body, false);
    visiting_.erase(name);
    costs_[name] = c;
    return c;
  }

  void all_functions() {
    for (const auto& f : m_.fns) function(f.name);
  }

 private:
  double expr(const w::Expr* e) {
    if (!e) return 0;
    double c = 0;
    // Rejects `&a.b` and `&a[i]`; a plain `&a` passes.
    if (e->kind == w::EK::Unary && e->op == w::Op::AddrOf && !e->kids.empty() &&
        (e->kids[0]->kind == w::EK::Member || e->kids[0]->kind == w::EK::Index)) {
      fail("takes the address of part of a variable");
    }
    // Each call site adds the callee's whole cost. Example: two calls to a function costing 10 add
    // 20.
    if (e->kind == w::EK::Call && e->callee) c += function(e->callee->name);
    for (const auto& k : e->kids) c += expr(k.get());
    return c;
  }

  double stmt(const w::Stmt& s, bool in_loop) {
    double c = expr(s.a.get()) + expr(s.b.get());
    switch (s.kind) {
      case w::SK::Var:
        if (!s.a && in_loop) fail("declares a var without an initialiser inside a loop");
        break;
      case w::SK::For: {
        if (s.init) c += stmt(*s.init, in_loop);
        // Each iteration costs 1 plus the body, the update and the condition; the init runs once.
        // Example: `for (var i = 0; i < 4; i++) {}` costs 4.
        const double body = 1 + (s.body ? stmt(*s.body, true) : 0) +
                            (s.update ? stmt(*s.update, true) : 0) + expr(s.a.get());
        c += count(s) * body;
        return c;
      }
      case w::SK::While:
      case w::SK::Loop: {
        const double body =
            (s.body ? stmt(*s.body, true) : 0) + (s.other ? stmt(*s.other, true) : 0);
        // When counting, a while or loop statement is always unbounded. Otherwise its body is
        // walked once so its rules still get checked.
        return c + (count_loops_ ? kUnbounded : body);
      }
      default:
        break;
    }
    if (s.init) c += stmt(*s.init, in_loop);
    if (s.update) c += stmt(*s.update, in_loop);
    if (s.body) c += stmt(*s.body, in_loop);
    if (s.other) c += stmt(*s.other, in_loop);
    for (const auto& k : s.stmts) c += stmt(*k, in_loop);
    for (const auto& k : s.cases) {
      if (k.body) c += stmt(*k.body, in_loop);
    }
    return c;
  }

  // The iterations of `for (var i = A; i < B; i++)` and its variants with
  // integer constants, when the body leaves i alone; unbounded otherwise.
  double count(const w::Stmt& s) {
    // When not counting, a for loop adds its body once.
    if (!count_loops_) return 1;
    if (!s.init || !s.a || !s.update) return kUnbounded;
    const w::Stmt& init = *s.init;
    if (init.kind != w::SK::Var && init.kind != w::SK::Let) return kUnbounded;
    const std::string& i = init.name;
    auto start = constant(init.a.get());
    const w::Expr& cond = *s.a;
    if (!start || cond.kind != w::EK::Binary || cond.kids.size() != 2 ||
        !is_ident(cond.kids[0].get(), i)) {
      return kUnbounded;
    }
    auto end = constant(cond.kids[1].get());
    auto step = step_of(*s.update, i);
    // A zero step, or a body that writes i, could keep the loop from ending.
    if (!end || !step || *step == 0 || (s.body && assigns(*s.body, i))) return kUnbounded;
    const double a = double(*start), b = double(*end), d = double(*step);
    switch (cond.op) {
      case w::Op::Lt:
        // Example: i from 0 while i < 10, step 3, gives ceil(10/3) = 4 (0, 3, 6, 9). A step going
        // the wrong way for the comparison is unbounded.
        return d > 0 ? std::max(0.0, std::ceil((b - a) / d)) : kUnbounded;
      case w::Op::Le:
        // Example: i from 0 while i <= 10, step 3, gives floor(10/3) + 1 = 4.
        return d > 0 ? std::max(0.0, std::floor((b - a) / d) + 1) : kUnbounded;
      case w::Op::Gt:
        return d < 0 ? std::max(0.0, std::ceil((a - b) / -d)) : kUnbounded;
      case w::Op::Ge:
        return d < 0 ? std::max(0.0, std::floor((a - b) / -d) + 1) : kUnbounded;
      default:
        return kUnbounded;
    }
  }

  static bool is_ident(const w::Expr* e, const std::string& name) {
    return e && e->kind == w::EK::Ident && e->name == name;
  }

  // Integer literals, their negation, and module constants holding one.
  std::optional<int64_t> constant(const w::Expr* e, int depth = 0) const {
    // The depth cap bounds chains of constants, including ones that refer back to themselves.
    if (!e || depth > 8) return std::nullopt;
    if (e->kind == w::EK::Int) return e->ival;
    if (e->kind == w::EK::Unary && e->op == w::Op::Neg && e->kids.size() == 1) {
      auto v = constant(e->kids[0].get(), depth + 1);
      if (v) return -*v;
      return std::nullopt;
    }
    if (e->kind == w::EK::Ident) {
      for (const auto& g : m_.vars) {
        // Override constants are skipped because their value can be set at pipeline creation.
        if (g.name == e->name && g.is_const && !g.is_override)
          return constant(g.init.get(), depth + 1);
      }
    }
    return std::nullopt;
  }

  std::optional<int64_t> step_of(const w::Stmt& u, const std::string& i) const {
    if (!is_ident(u.a.get(), i)) return std::nullopt;
    // Only i++, i--, i += c and i -= c with a constant c have a known step.
    if (u.kind == w::SK::Incr) return 1;
    if (u.kind == w::SK::Decr) return -1;
    if (u.kind == w::SK::Assign && u.compound) {
      auto v = constant(u.b.get());
      if (!v) return std::nullopt;
      if (u.op == w::Op::Add) return *v;
      if (u.op == w::Op::Sub) return -*v;
    }
    return std::nullopt;
  }

  // Whether a statement writes the variable (or takes its address, or declares another of its
  // name).
  static bool assigns(const w::Stmt& s, const std::string& name) {
    if ((s.kind == w::SK::Assign || s.kind == w::SK::Incr || s.kind == w::SK::Decr) &&
        writes(s.a.get(), name)) {
      return true;
    }
    // Redeclaring the name inside the body is treated like a write.
    if ((s.kind == w::SK::Var || s.kind == w::SK::Let) && s.name == name) return true;
    if (mentions_address(s.a.get(), name) || mentions_address(s.b.get(), name)) return true;
    for (const w::Stmt* k : {s.init.get(), s.update.get(), s.body.get(), s.other.get()}) {
      if (k && assigns(*k, name)) return true;
    }
    for (const auto& k : s.stmts) {
      if (assigns(*k, name)) return true;
    }
    for (const auto& k : s.cases) {
      if (k.body && assigns(*k.body, name)) return true;
    }
    return false;
  }
  // Whether an assignment's left side is the variable or part of it (not merely indexed by it).
  static bool writes(const w::Expr* e, const std::string& name) {
    // Strips member, index and dereference down to the root: `a[i] = 0` writes a, not i.
    while (e && !e->kids.empty() &&
           (e->kind == w::EK::Member || e->kind == w::EK::Index ||
            (e->kind == w::EK::Unary && e->op == w::Op::Deref))) {
      e = e->kids[0].get();
    }
    return is_ident(e, name);
  }
  static bool touches(const w::Expr* e, const std::string& name) {
    if (!e) return false;
    if (is_ident(e, name)) return true;
    return std::any_of(e->kids.begin(), e->kids.end(),
                       [&](const w::ExprP& k) { return touches(k.get(), name); });
  }
  static bool mentions_address(const w::Expr* e, const std::string& name) {
    if (!e) return false;
    // Conservative: `&a[i]` counts as taking the address of i as well.
    if (e->kind == w::EK::Unary && e->op == w::Op::AddrOf && touches(e, name)) return true;
    return std::any_of(e->kids.begin(), e->kids.end(),
                       [&](const w::ExprP& k) { return mentions_address(k.get(), name); });
  }

  void fail(const char* why) {
    if (!problem) problem = why;
  }

  const w::Module::Impl& m_;
  bool count_loops_;
  std::map<std::string, double> costs_;
  std::set<std::string> visiting_;
};
}  // namespace

Verdict check(const std::string& wgsl, const std::string& entry, bool cpu_adapter) {
  auto parsed = w::parse(wgsl);
  if (auto* e = std::get_if<w::Error>(&parsed)) return {false, e->text()};
  const auto& module = std::get<0>(parsed);
  if (!module || !module->impl) return {false, "no module"};
  // Loops are only counted for the CPU adapter.
  Checker c(*module->impl, cpu_adapter);
  // Every function is checked, including ones the entry point never calls.
  c.all_functions();
  if (c.problem) return {false, *c.problem};
  if (cpu_adapter) {
    const double n = c.function(entry);
    // Written as a negation so NaN is rejected too, which arises from zero iterations times an
    // unbounded body.
    if (!(n <= double(kCpuAdapterLoopLimit)))
      return {false, "its loops may run past the adapter's iteration limit"};
  }
  return {true, {}};
}

#endif

}  // namespace engine_render::webgpu_portable
