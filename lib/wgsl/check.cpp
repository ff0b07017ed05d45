// Type checking and lowering to the register program.

#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include "wgsl/ast.h"
#include "wgsl/ops.h"
#include "wgsl/program.h"

namespace zav::wgsl {

namespace {

// Kinds of checker type. AInt and AFloat are the kinds of unsuffixed literals: they exist only
// while checking, and rd() or coerce() make them concrete before any instruction reads them.
enum class TK : uint8_t {
  Void,
  Bool,
  I32,
  U32,
  F32,
  AInt,
  AFloat,
  Vec,
  Mat,
  Array,
  Struct,
  Texture,
  Sampler,
  Ptr
};

// A structural type description. intern() gives equal descriptions one id, so the checker compares
// type ids rather than Type values and `a.t == b.t` means the same type. For Ptr, n holds the
// address space constant (kFunction, kPrivate or kUniform) and elem the pointee.
struct Type {
  TK k = TK::Void;
  uint32_t n = 0;     // vector size, matrix columns, array length; pointer address space
  uint32_t rows = 0;  // matrix rows
  int elem = -1;      // vector / matrix / array element; pointee
  int st = -1;        // struct index
  bool operator==(const Type& o) const {
    return k == o.k && n == o.n && rows == o.rows && elem == o.elem && st == o.st;
  }
};

// A struct's layout in frame rows: member j starts offs[j] rows after the struct's first row, and
// rows is the sum of the members' row counts. Example: struct { a: f32, b: vec3<f32> } gives offs
// {0, 1} and rows 4. attrs points at the parsed members' attribute lists, or at a static empty
// list for result structs.
struct StructInfo {
  std::string name;
  std::vector<std::string> names;
  std::vector<int> types;
  std::vector<uint32_t> offs;  // row offsets
  std::vector<const std::vector<Attribute>*> attrs;
  // Bytes from each member's `@align` and `@size` (0: none given).
  std::vector<uint32_t> aligns, sizes;
  uint32_t rows = 0;
  // Index past the recorded lists reads as 0, which is what structs made by result_struct get,
  // since they record no aligns or sizes.
  uint32_t align_at(size_t j) const { return j < aligns.size() ? aligns[j] : 0; }
  uint32_t size_at(size_t j) const { return j < sizes.size() ? sizes[j] : 0; }
};

// Thrown by fail() and caught only in validate(), which turns it into the public Error; checking
// therefore stops at the first problem found.
struct CheckError {
  std::string message;
  Span span;
};

// What an expression stands for while checking: a type id t plus where the value lives. A concrete
// value fills rows_of(t) consecutive frame rows from row; an abstract one (abs) has no rows until
// made concrete; a reference (ref) names a variable's own rows, so reads go through rd() and
// writes through store(). cv and cw carry what is known at check time for the folding paths.
struct Val {
  int t = -1;
  bool abs = false;  // abstract constant, value in av (scalars) or avec (vectors)
  long double av = 0;
  std::vector<long double> avec;
  uint32_t row = 0;
  bool ref = false;  // names a variable's storage
  bool dyn = false;  // plus a per-lane row offset in off_row
  uint32_t off_row = 0;
  int64_t handle = -1;  // texture or sampler: a handle index, or kHandleInRow | the row holding one
  bool has_cv = false;  // concrete constant integer known at compile time
  int64_t cv = 0;
  std::vector<Word>
      cw;              // the words of a concrete constant scalar or vector (rows are constant rows)
  bool cx = false;     // names a `const` declaration
  uint32_t space = 0;  // of a reference or pointer: kFunction or kPrivate
  bool vcomp = false;  // a reference to one component of a vector
  // An array built of abstract elements only: the elements, still abstract. The value itself
  // is the array made concrete; a constant index or a conversion to an array type uses these.
  std::vector<Val> aelems;
  // References and pointers: the variable they lie in, as its first row, or
  // -(2 + k) for whatever the function's pointer parameter k points to.
  int64_t root = -1;
};

// Address spaces a pointer may have.
constexpr uint32_t kFunction = 0, kPrivate = 1, kUniform = 2;

struct Sym {
  Val v;
};

// Frame rows a program may use: each row is kLanes words, per worker thread.
constexpr uint32_t kMaxRows = 1u << 16;

// Ids of the scalar types. They hold only because the constructor interns these seven kinds first
// and in exactly this order.
constexpr int kVoid = 0, kBool = 1, kI32 = 2, kU32 = 3, kF32 = 4, kAInt = 5, kAFloat = 6;

// Walks a parsed module once, resolving types, checking every declaration and lowering each
// function body into Program: SNode trees of instructions plus fixed frame rows for every
// variable, temporary, parameter and constant. code_ points at the instruction list being appended
// to; each nested compilation swaps it and restores it. Rows, types and constants only accumulate,
// so one Checker serves one run().
class Checker {
 public:
  // The interning order makes the scalar ids 0..6, matching kVoid..kAFloat; reserving row 0 before
  // any alloc() makes the first allocation return row 1.
  Checker(const Module::Impl& m, Program& p) : m_(m), p_(p) {
    for (TK k : {TK::Void, TK::Bool, TK::I32, TK::U32, TK::F32, TK::AInt, TK::AFloat})
      intern(Type{k});
    p_.rows = 1;  // row 0: scratch so every operand row exists
  }

  // Order matters: types before anything that names them, every signature before any body so a
  // call can name a function declared later, and the whole-program checks (recursion, aliasing,
  // uniformity) only after every body has filled calls_, call_sites_ and summaries_. The
  // uniformity analysis comes last because it needs functions that type-check and do not recurse.
  void run() {
    // Structs and aliases are resolved lazily; check them in declaration order.
    for (size_t i = 0; i < m_.structs.size(); ++i) {
      ctx_name_ = "struct `" + m_.structs[i].name + "`";
      struct_type(i);
    }
    for (size_t i = 0; i < m_.aliases.size(); ++i) {
      ctx_name_ = "alias `" + m_.aliases[i].name + "`";
      resolve(*m_.aliases[i].type);
    }
    // Function signatures first: bodies may call functions declared later.
    for (size_t i = 0; i < m_.fns.size(); ++i) signature(i);
    for (size_t i = 0; i < m_.vars.size(); ++i) {
      // A module constant may already be bound because an earlier type, signature or constant used
      // it and module_const() evaluated it on demand; it is not evaluated a second time.
      if (global_vals_.count(m_.vars[i].name)) continue;
      if (m_.vars[i].is_const)
        module_const(i, m_.vars[i].span);
      else
        global_var(i);
    }
    for (const auto& a : m_.asserts) {
      ctx_name_ = "const assertion";
      // An assertion's instructions go to thread_init, the list module constants are evaluated
      // into.
      code_ = &p_.thread_init;
      const_assert(*a);
    }
    for (size_t i = 0; i < m_.fns.size(); ++i) body(i);
    check_recursion();
    check_aliasing();
    if (auto u = find_uniformity_fault(m_)) {
      ctx_name_ = "function `" + u->function + "`";
      fail(u->message, u->span);
    }
  }

 private:
  // ---- errors
  [[noreturn]] void fail(std::string msg, Span span) { throw CheckError{std::move(msg), span}; }

 public:
  // Names the declaration being checked; validate() reads it after a failure to prefix the
  // message. It is empty when a failure comes before any declaration is entered.
  std::string ctx_name_;

 private:
  // ---- types
  int intern(const Type& t) {
    // The key spells out every field, so equal types always get the same id and a new id is made
    // only for a description not seen before.
    auto key = std::make_tuple(static_cast<int>(t.k), t.n, t.rows, t.elem, t.st);
    auto it = type_ids_.find(key);
    if (it != type_ids_.end()) return it->second;
    types_.push_back(t);
    int id = static_cast<int>(types_.size() - 1);
    type_ids_.emplace(key, id);
    return id;
  }
  int vec(int elem, uint32_t n) { return intern(Type{TK::Vec, n, 0, elem, -1}); }
  int mat(uint32_t c, uint32_t r) { return intern(Type{TK::Mat, c, r, kF32, -1}); }
  int ptr(uint32_t space, int elem) { return intern(Type{TK::Ptr, space, 0, elem, -1}); }
  bool is_ptr(int t) const { return T(t).k == TK::Ptr; }
  // By value: interning a new type may move the table.
  Type T(int id) const { return types_[static_cast<size_t>(id)]; }
  // Relies on the scalar ids being contiguous, kBool through kAFloat; void is not a scalar.
  bool is_scalar(int t) const { return t >= kBool && t <= kAFloat; }
  bool is_abstract(int t) const { return t == kAInt || t == kAFloat; }
  int scalar_of(int t) const {
    const Type& x = T(t);
    if (x.k == TK::Vec || x.k == TK::Mat) return x.elem;
    return t;
  }
  // The component count: a vector's size, otherwise 1, which is only meaningful for scalars and
  // vectors.
  uint32_t comps(int t) const { return T(t).k == TK::Vec ? T(t).n : 1; }
  bool is_int(int s) const { return s == kI32 || s == kU32; }
  // True for f32, i32 and u32 scalars and vectors, and also for abstract scalars and vectors;
  // false for bools, matrices and composites.
  bool numeric_vec_or_scalar(int t) const {
    int s = scalar_of(t);
    return (T(t).k == TK::Vec || is_scalar(t)) && s != kBool;
  }

  // Rows a value of type t takes in the frame, one scalar per row. Matrices are stored column by
  // column, so mat3x2 takes 6 rows with element (c, r) at row 2c + r; array<vec3<f32>, 4> takes
  // 12; void, textures and samplers take none.
  uint32_t rows_of(int t) const {
    const Type& x = T(t);
    switch (x.k) {
      case TK::Void:
        return 0;
      case TK::Vec:
        return x.n;
      case TK::Mat:
        return x.n * x.rows;
      case TK::Array:
        return x.n * rows_of(x.elem);
      case TK::Struct:
        return structs_.at(static_cast<size_t>(x.st)).rows;
      case TK::Texture:
      case TK::Sampler:
        return 0;
      case TK::Ptr:
        return rows_of(x.elem);  // a pointer parameter holds a copy of its pointee
      default:
        return 1;
    }
  }

  // Spells a type for error messages only; a matrix is always shown with f32 elements, the only
  // kind resolve() accepts.
  std::string name(int t) const {
    const Type& x = T(t);
    switch (x.k) {
      case TK::Void:
        return "void";
      case TK::Bool:
        return "bool";
      case TK::I32:
        return "i32";
      case TK::U32:
        return "u32";
      case TK::F32:
        return "f32";
      case TK::AInt:
        return "abstract-int";
      case TK::AFloat:
        return "abstract-float";
      case TK::Vec:
        return "vec" + std::to_string(x.n) + "<" + name(x.elem) + ">";
      case TK::Mat:
        return "mat" + std::to_string(x.n) + "x" + std::to_string(x.rows) + "<f32>";
      case TK::Array:
        return "array<" + name(x.elem) + ", " + std::to_string(x.n) + ">";
      case TK::Struct:
        return structs_.at(static_cast<size_t>(x.st)).name;
      case TK::Texture:
        return "texture_2d<f32>";
      case TK::Sampler:
        return "sampler";
      case TK::Ptr:
        return std::string("ptr<") +
               (x.n == kPrivate   ? "private"
                : x.n == kUniform ? "uniform"
                                  : "function") +
               ", " + name(x.elem) + ">";
    }
    return "?";
  }

  // Returns -1 for every other name, including f16 and the abstract kinds, which cannot be written
  // in source.
  int scalar_named(std::string_view s) {
    if (s == "f32") return kF32;
    if (s == "i32") return kI32;
    if (s == "u32") return kU32;
    if (s == "bool") return kBool;
    return -1;
  }

  // Resolves struct i once and caches its type id. While its members resolve, struct_ids_ holds -1
  // for it, so a member that names the struct again, directly or through other structs, hits the
  // -1 marker and fails as self-containing instead of recursing forever.
  int struct_type(size_t i) {
    auto it = struct_ids_.find(i);
    if (it != struct_ids_.end()) {
      if (it->second < 0)
        fail("struct `" + m_.structs[i].name + "` contains itself", m_.structs[i].span);
      return it->second;
    }
    struct_ids_[i] = -1;
    const StructDecl& sd = m_.structs[i];
    // Caps the nesting of structs whose members are resolved for the first time, which bounds the
    // recursion through resolve() and struct_type().
    if (++struct_depth_ > 32) fail("structs nest more than 32 deep", sd.span);
    StructInfo si;
    si.name = sd.name;
    for (const auto& mem : sd.members) {
      int t = resolve(*mem.type);
      const Type& mt = T(t);
      if (mt.k == TK::Texture || mt.k == TK::Sampler || mt.k == TK::Void || mt.k == TK::Ptr)
        fail("struct member `" + mem.name + "` cannot have type `" + name(t) + "`", mem.span);
      si.names.push_back(mem.name);
      si.types.push_back(t);
      // The member starts where the members before it end: rows grows by each member's rows_of
      // after its offset is recorded.
      si.offs.push_back(si.rows);
      si.attrs.push_back(&mem.attrs);
      si.aligns.push_back(layout_attr(mem.attrs, "align"));
      si.sizes.push_back(layout_attr(mem.attrs, "size"));
      io_attrs(mem.attrs);
      si.rows += rows_of(t);
    }
    structs_.push_back(std::move(si));
    // The id is interned only once every member has resolved, and struct_ids_ is updated from -1
    // to it just after.
    int id = intern(Type{TK::Struct, 0, 0, -1, static_cast<int>(structs_.size() - 1)});
    struct_ids_[i] = id;
    --struct_depth_;
    return id;
  }

  // The byte count of a member's `@align` or `@size` attribute, 0 without one.
  uint32_t layout_attr(const std::vector<Attribute>& attrs, const char* which) {
    const Attribute* a = attr(attrs, which);
    if (!a) return 0;
    const std::string what = std::string("`@") + which + "`";
    if (a->args.size() != 1) fail(what + " needs one argument", a->span);
    long double v = const_value(*a->args[0]);
    const bool align = which[0] == 'a';
    // A power of two has one bit set, so v & (v - 1) is 0: 16 & 15 is 0 and passes, 12 & 11 is 8
    // and fails. The upper bound of 2^30 keeps the value inside uint32_t before the casts.
    if (v < 1 || v > 1073741824.0L ||
        (align && (static_cast<uint32_t>(v) & (static_cast<uint32_t>(v) - 1)) != 0))
      fail(what + (align ? " must be a positive power of two" : " must be positive"),
           a->args[0]->span);
    return static_cast<uint32_t>(v);
  }

  // `@interpolate` goes with `@location` only, and names a known interpolation.
  void io_attrs(const std::vector<Attribute>& attrs) {
    const Attribute* ip = attr(attrs, "interpolate");
    if (!ip) return;
    if (!attr(attrs, "location"))
      fail("`@interpolate` applies only to a value with `@location`", ip->span);
    static const char* const kinds[] = {"perspective", "linear", "flat"};
    static const char* const samplings[] = {"center", "centroid", "sample", "first", "either"};
    auto is_one_of = [](const Expr& x, std::span<const char* const> names) {
      if (x.kind != EK::Ident) return false;
      for (const char* n : names)
        if (x.name == n) return true;
      return false;
    };
    // At most two arguments: the first must be one of the three interpolation kinds and the
    // second, when present, one of the samplings; `@interpolate(flat, first)` passes and
    // `@interpolate(center)` fails.
    if (ip->args.empty() || ip->args.size() > 2 || !is_one_of(*ip->args[0], kinds) ||
        (ip->args.size() == 2 && !is_one_of(*ip->args[1], samplings)))
      fail("`@interpolate` takes `perspective`, `linear` or `flat`, then optionally a sampling",
           ip->span);
  }

  // Turns a written type into a type id, failing with a message for anything unsupported.
  // Predeclared names are tried first and the module's structs and aliases last, so a declaration
  // cannot replace i32, vec3 or array. Each call may intern new types, which is why T() returns by
  // value.
  int resolve(const TypeExpr& te) {
    const std::string& n = te.name;
    if (int s = scalar_named(n); s >= 0) {
      if (!te.args.empty()) fail("type `" + n + "` takes no template arguments", te.span);
      return s;
    }
    if (n == "f16") fail("f16 is not supported", te.span);
    auto elem_of = [&](const char* what) {
      if (te.args.size() != 1) fail(std::string(what) + " needs an element type", te.span);
      int e = resolve(*te.args[0]);
      if (!is_scalar(e) || is_abstract(e))
        fail("`" + name(e) + "` is not a valid element type for " + what, te.args[0]->span);
      return e;
    };
    // vecN<T> with a template argument. The next branch handles the shorthand vecNf, vecNi and
    // vecNu; any other fifth letter falls through to the module lookup and ends as an unknown type
    // unless a declaration has that name.
    if (n.size() == 4 && n.rfind("vec", 0) == 0 && n[3] >= '2' && n[3] <= '4') {
      return vec(elem_of("a vector"), static_cast<uint32_t>(n[3] - '0'));
    }
    if (n.size() == 5 && n.rfind("vec", 0) == 0 && n[3] >= '2' && n[3] <= '4') {
      char c = n[4];
      int e = c == 'f' ? kF32 : c == 'i' ? kI32 : c == 'u' ? kU32 : -1;
      if (c == 'h') fail("f16 is not supported", te.span);
      if (e >= 0) return vec(e, static_cast<uint32_t>(n[3] - '0'));
    }
    // matCxR: n[3] is the column count and n[5] the row count, so mat4x3f is four columns of
    // vec3<f32>. A seven-letter name ending in neither f nor h falls through to the module lookup
    // like an unknown vec suffix.
    if (n.rfind("mat", 0) == 0 && (n.size() == 6 || n.size() == 7) && n[4] == 'x' && n[3] >= '2' &&
        n[3] <= '4' && n[5] >= '2' && n[5] <= '4') {
      uint32_t c = static_cast<uint32_t>(n[3] - '0'), r = static_cast<uint32_t>(n[5] - '0');
      if (n.size() == 7) {
        if (n[6] == 'f') return mat(c, r);
        if (n[6] == 'h') fail("f16 is not supported", te.span);
      } else {
        if (elem_of("a matrix") != kF32) fail("matrices must have `f32` elements", te.span);
        return mat(c, r);
      }
    }
    if (n == "array") {
      if (te.args.size() != 1) fail("an array needs an element type", te.span);
      int e = resolve(*te.args[0]);
      const Type& et = T(e);
      if (et.k == TK::Texture || et.k == TK::Sampler || et.k == TK::Ptr || is_abstract(e))
        fail("`" + name(e) + "` cannot be an array element", te.args[0]->span);
      if (!te.count) fail("runtime-sized arrays are not supported", te.span);
      long double c = const_value(*te.count);
      if (c < 1 || c != std::floor(c))
        fail("an array's element count must be a positive integer", te.count->span);
      // The element count times the element's rows may take at most a quarter of the frame:
      // array<vec4<f32>, 4096> needs 16384 rows and passes, 4097 elements fail. The product is
      // formed in long double, so a huge count cannot wrap.
      if (c * rows_of(e) > kMaxRows / 4) fail("array is too large", te.span);
      return intern(Type{TK::Array, static_cast<uint32_t>(c), 0, e, -1});
    }
    if (n == "texture_2d") {
      if (te.args.size() != 1 || te.args[0]->name != "f32")
        fail("only `texture_2d<f32>` textures are supported", te.span);
      return intern(Type{TK::Texture});
    }
    if (n == "sampler") return intern(Type{TK::Sampler});
    if (n.rfind("texture_", 0) == 0 || n == "sampler_comparison")
      fail("type `" + n + "` is not supported", te.span);
    if (n == "ptr") {
      if (te.words.empty() || te.args.size() != 1)
        fail("a pointer needs an address space and a type", te.span);
      const std::string& sp = te.words[0];
      if (sp != "function" && sp != "private" && sp != "uniform")
        fail("pointers into the `" + sp +
                 "` address space are not supported (only `function`, `private` and `uniform`)",
             te.span);
      // A uniform pointer is read-only and the others read-write; the access word may be left out,
      // but when written it must match.
      const char* access = sp == "uniform" ? "read" : "read_write";
      if (te.words.size() > 1 && te.words[1] != access)
        fail("a `" + sp + "` pointer has the access mode `" + access + "`", te.span);
      int e = resolve(*te.args[0]);
      const Type& et = T(e);
      if (et.k == TK::Texture || et.k == TK::Sampler || et.k == TK::Ptr || et.k == TK::Void ||
          is_abstract(e))
        fail("a pointer cannot point to `" + name(e) + "`", te.args[0]->span);
      return ptr(sp == "private" ? kPrivate : sp == "uniform" ? kUniform : kFunction, e);
    }
    if (n == "atomic") fail("atomics are not supported", te.span);
    auto it = m_.globals.find(n);
    if (it != m_.globals.end()) {
      if (it->second.kind == DeclKind::Struct) return struct_type(it->second.index);
      if (it->second.kind == DeclKind::Alias) {
        // The depth counter catches alias cycles such as `alias A = B; alias B = A;` without
        // tracking which aliases are open: the 65th nested resolution is reported as the alias
        // referring to itself.
        if (++alias_depth_ > 64) fail("alias `" + n + "` refers to itself", te.span);
        int r = resolve(*m_.aliases[it->second.index].type);
        --alias_depth_;
        return r;
      }
      fail("`" + n + "` is not a type", te.span);
    }
    fail("unknown type `" + n + "`", te.span);
  }

  // Evaluates e for its integer value at check time. Its instructions go into a throwaway list, so
  // none reach the program, though constant rows it interns stay allocated. Only an abstract int
  // or a concrete i32 or u32 with a known value is accepted; abstract floats and f32 fail even
  // when whole.
  long double const_value(const Expr& e) {
    std::vector<Instr> scratch;
    auto* saved = code_;
    code_ = &scratch;
    Val v = expr(e);
    code_ = saved;
    if (v.abs && v.t == kAInt) return v.av;
    if (v.has_cv && is_int(v.t)) return static_cast<long double>(v.cv);
    fail("expected a constant integer expression", e.span);
  }

  // ---- frame
  uint32_t alloc(uint32_t rows) {
    uint32_t r = p_.rows;
    if (static_cast<uint64_t>(p_.rows) + rows > kMaxRows)
      fail("the shader needs too much memory", Span{});
    p_.rows += std::max<uint32_t>(rows, 1);
    return r;
  }
  // Constants are keyed by their 32-bit pattern, not by type: 1u and 1i share a row and 0.0f
  // shares the row of 0u, while -0.0f gets its own. Each new one is recorded in p_.constants with
  // its row.
  uint32_t const_row(Word w) {
    auto it = consts_.find(w.u);
    if (it != consts_.end()) return it->second;
    uint32_t r = alloc(1);
    p_.constants.push_back({r, w});
    consts_[w.u] = r;
    return r;
  }
  void emit(OpFn fn, uint32_t dst, uint32_t a, uint32_t b, uint32_t c, uint32_t n, uint32_t imm = 0,
            uint32_t imm2 = 0) {
    code_->push_back(Instr{fn, dst, a, b, c, n, imm, imm2});
  }
  // Fresh rows for a computed result; the Val carries no constant knowledge.
  Val temp(int t) {
    Val v;
    v.t = t;
    v.row = alloc(rows_of(t));
    return v;
  }

  // ---- abstract values
  Val abs_val(int t, long double v) {
    Val x;
    x.t = t;
    x.abs = true;
    x.av = v;
    return x;
  }
  // Makes a concrete scalar constant with an interned row and its word in cw. Integer targets must
  // be whole and in range, so kI32 with 2147483648 and kU32 with -1 both fail; f32 rejects only
  // finite values beyond the float range, so infinities and NaN pass. A bool stores 1 for any
  // nonzero value. cv is set for every kind but f32.
  Val concrete_const(int t, long double v, Span span) {
    Word w{};
    if (t == kF32) {
      if (std::isfinite(v) && std::fabs(v) > 3.40282346638528859812e+38L)
        fail("value cannot be represented as `f32`", span);
      w.f = static_cast<float>(v);
    } else if (t == kI32) {
      if (v != std::floor(v)) fail("value cannot be represented as `i32`", span);
      if (v < -2147483648.0L || v > 2147483647.0L)
        fail("value cannot be represented as `i32`", span);
      w.i = static_cast<int32_t>(v);
    } else if (t == kU32) {
      if (v != std::floor(v)) fail("value cannot be represented as `u32`", span);
      if (v < 0 || v > 4294967295.0L) fail("value cannot be represented as `u32`", span);
      w.u = static_cast<uint32_t>(v);
    } else if (t == kBool) {
      w.u = v != 0;
    }
    Val x;
    x.t = t;
    x.row = const_row(w);
    x.cw = {w};
    if (t != kF32) {
      x.has_cv = true;
      x.cv = static_cast<int64_t>(v);
    }
    return x;
  }
  bool is_avec(const Val& v) const { return v.abs && T(v.t).k == TK::Vec; }
  Val abs_vec(int elem, std::vector<long double> comps) {
    Val x;
    x.t = vec(elem, static_cast<uint32_t>(comps.size()));
    x.abs = true;
    x.avec = std::move(comps);
    return x;
  }
  // Component i of an abstract vector; an abstract scalar stands for every component.
  Val abs_comp(const Val& v, size_t i) { return is_avec(v) ? abs_val(T(v.t).elem, v.avec[i]) : v; }

  // Abstract value to a concrete scalar kind (component-wise for vectors).
  Val concretize(const Val& v, int target, Span span) {
    // Concrete values return unchanged. An abstract-float only becomes f32 or stays abstract; an
    // abstract-int may become i32, u32 or f32. Vectors convert component by component through
    // concrete_const, so vec2(1, 3000000000) made i32 fails on its second component.
    if (!v.abs) return v;
    if (is_avec(v)) {
      int elem = T(v.t).elem;
      if (target == kAInt || target == kAFloat) {
        if (target == kAInt && elem == kAFloat)
          fail("cannot convert `" + name(v.t) + "` to `abstract-int`", span);
        return abs_vec(target, v.avec);
      }
      if (elem == kAFloat && target != kF32)
        fail("cannot convert `" + name(v.t) + "` to `" + name(target) + "`", span);
      std::vector<Word> words;
      for (long double c : v.avec) words.push_back(concrete_const(target, c, span).cw[0]);
      int vt = vec(target, static_cast<uint32_t>(words.size()));
      return const_vector(vt, std::move(words));
    }
    if (target == kF32 || target == kI32 || target == kU32) {
      if (v.t == kAFloat && target != kF32)
        fail("cannot convert `abstract-float` to `" + name(target) + "`", span);
      return concrete_const(target, v.av, span);
    }
    if (target == kAInt || target == kAFloat) return v;
    fail("cannot convert `" + name(v.t) + "` to `" + name(target) + "`", span);
  }
  Val concretize_default(const Val& v, Span span) {
    if (!v.abs) return v;
    // The default types: an abstract-float becomes f32 and an abstract-int i32, so 3 reads as i32
    // and 3.0 as f32.
    return concretize(v, scalar_of(v.t) == kAFloat ? kF32 : kI32, span);
  }
  // The value converted to exactly type t (abstract values only).
  Val coerce(const Val& v, int t, Span span, const char* what = nullptr) {
    // Only abstract values convert: a concrete value of any other type fails, with `what` prefixed
    // to the message when given. The array branch rebuilds an array of abstract elements element
    // by element into fresh rows, so array(1, 2) given to array<f32, 2> holds 1.0 and 2.0 instead
    // of the i32 array it was first built as.
    if (v.t == t) return v;
    if (!v.aelems.empty() && T(t).k == TK::Array && T(t).n == v.aelems.size()) {
      const int et = T(t).elem;
      std::vector<uint32_t> srcs;
      for (const Val& a : v.aelems) srcs.push_back(rd(coerce(a, et, span, what), span));
      Val out = temp(t);
      for (size_t k = 0; k < srcs.size(); ++k)
        emit(ops::copy, out.row + static_cast<uint32_t>(k) * rows_of(et), srcs[k], 0, 0,
             rows_of(et));
      return out;
    }
    if (v.abs && !is_avec(v) && is_scalar(t)) return concretize(v, t, span);
    // Abstract numbers never become bools without a conversion written out.
    if (is_avec(v) && T(t).k == TK::Vec && T(t).n == T(v.t).n && T(t).elem != kBool)
      return concretize(v, T(t).elem, span);
    std::string m = "expected `" + name(t) + "`, found `" + name(v.t) + "`";
    if (what) m = std::string(what) + ": " + m;
    fail(m, span);
  }

  // Readable rows of a value.
  uint32_t rd(const Val& v, Span span) {
    if (v.abs) return concretize_default(v, span).row;
    if (v.handle >= 0) fail("textures and samplers can only be passed to texture functions", span);
    if (is_ptr(v.t)) fail("a pointer is used through `*`", span);
    if (v.ref) access(v, false);
    if (v.dyn) {
      uint32_t n = rows_of(v.t);
      uint32_t r = alloc(n);
      emit(ops::load_dyn, r, v.row, v.off_row, 0, n);
      return r;
    }
    return v.row;
  }
  // A plain value of v's readable rows. Known words are kept only when v was not dynamically
  // indexed, since then which rows are read differs per lane.
  Val value(const Val& v, Span span) {
    if (v.abs) return concretize_default(v, span);
    Val x;
    x.t = v.t;
    x.row = rd(v, span);
    x.has_cv = v.has_cv;
    x.cv = v.cv;
    if (!v.dyn) x.cw = v.cw;
    return x;
  }
  // A private copy (for let bindings of variables).
  Val own(const Val& v, Span span) {
    Val x = value(v, span);
    if (v.ref && !v.dyn) {
      Val c = temp(v.t);
      emit(ops::copy, c.row, x.row, 0, 0, rows_of(v.t));
      return c;
    }
    return x;
  }
  // Constant rows holding these words, shared between equal constants.
  uint32_t const_rows(const std::vector<Word>& words) {
    std::vector<uint32_t> key;
    for (Word w : words) key.push_back(w.u);
    auto it = const_vecs_.find(key);
    if (it != const_vecs_.end()) return it->second;
    uint32_t r = alloc(static_cast<uint32_t>(words.size()));
    for (size_t k = 0; k < words.size(); ++k)
      p_.constants.push_back({r + static_cast<uint32_t>(k), words[k]});
    const_vecs_[key] = r;
    return r;
  }
  Val const_vector(int t, std::vector<Word> words) {
    Val out;
    out.t = t;
    out.row = const_rows(words);
    out.cw = std::move(words);
    return out;
  }

  // Broadcasts a scalar to n components. A known constant becomes a shared constant vector with no
  // instruction; n == 1 returns the scalar itself.
  Val splat_to(const Val& s, uint32_t n, Span span) {
    Val v = value(s, span);
    if (n == 1) return v;
    if (v.cw.size() == 1) return const_vector(vec(v.t, n), std::vector<Word>(n, v.cw[0]));
    Val out = temp(vec(v.t, n));
    emit(ops::splat, out.row, v.row, 0, 0, n);
    return out;
  }

  // ---- scopes
  void push() { scopes_.emplace_back(); }
  void pop() { scopes_.pop_back(); }
  // At module scope there are no scopes, so the bind is dropped; module-scope names live in
  // global_vals_ instead. Only the innermost scope is checked, so an inner block may shadow an
  // outer name.
  void bind(const std::string& n, Val v, Span span) {
    if (scopes_.empty()) return;
    auto& s = scopes_.back();
    if (s.count(n)) fail("redefinition of `" + n + "`", span);
    s[n] = Sym{v};
  }

  // ---- module-scope declarations
  void signature(size_t i) {
    const FnDecl& fd = m_.fns[i];
    ctx_name_ = "function `" + fd.name + "`";
    Function f;
    f.name = fd.name;
    for (const auto& a : fd.attrs) {
      if (a.name == "vertex") f.stage = static_cast<int>(Stage::Vertex);
      if (a.name == "fragment") f.stage = static_cast<int>(Stage::Fragment);
      if (a.name == "compute") f.stage = static_cast<int>(Stage::Compute);
    }
    std::vector<int> pts;
    if (const Attribute* mu = attr(fd.attrs, "must_use"); mu && !fd.result)
      fail("`@must_use` needs a function that returns a value", mu->span);
    io_attrs(fd.result_attrs);
    for (const auto& p : fd.params) {
      io_attrs(p.attrs);
      int t = resolve(*p.type);
      const Type& pt = T(t);
      if (pt.k == TK::Ptr && pt.n == kUniform)
        fail("a pointer parameter must be in the `function` or `private` address space",
             p.type->span);
      pts.push_back(t);
      // A texture or sampler parameter is one row holding the handle's index.
      uint32_t rows = pt.k == TK::Texture || pt.k == TK::Sampler ? 1 : rows_of(t);
      f.param_rows.push_back(alloc(rows));
      f.param_sizes.push_back(rows);
    }
    int rt = kVoid;
    if (fd.result) {
      rt = resolve(*fd.result);
      const Type& r = T(rt);
      if (r.k == TK::Texture || r.k == TK::Sampler || r.k == TK::Ptr)
        fail("a function cannot return `" + name(rt) + "`", fd.result->span);
      f.ret_rows = rows_of(rt);
      f.ret_row = alloc(f.ret_rows);
    }
    fn_params_.push_back(pts);
    fn_result_.push_back(rt);
    fn_index_[fd.name] = static_cast<int>(i);
    if (f.stage >= 0) entry_io(fd, f, pts, rt);
    p_.fns.push_back(std::move(f));
  }

  // The first attribute with that name, or nullptr; later duplicates are not looked at.
  static const Attribute* attr(const std::vector<Attribute>& attrs, std::string_view n) {
    for (const auto& a : attrs)
      if (a.name == n) return &a;
    return nullptr;
  }

  // Adds one entry-point input or output whose value lives at row. A builtin must have exactly its
  // table type, with -1 in the table standing for vec4<f32>. A location must be 0..31, hold a
  // numeric scalar or vector and not repeat one already in out; integer values are always flat, so
  // an explicit other interpolation fails and a missing one becomes flat.
  void io_item(const std::vector<Attribute>& attrs, int t, uint32_t row,
               std::vector<Function::Io>& out, Span span, const std::string& what) {
    Function::Io io;
    io.row = row;
    io.rows = rows_of(t);
    io.is_int = is_int(scalar_of(t));
    if (const Attribute* b = attr(attrs, "builtin")) {
      std::string n = b->args.empty() || b->args[0]->kind != EK::Ident ? "" : b->args[0]->name;
      using K = Function::Io::Kind;
      static const std::map<std::string, std::pair<K, int>> table = {
          {"position", {K::Position, -1}},          {"front_facing", {K::FrontFacing, kBool}},
          {"vertex_index", {K::VertexIndex, kU32}}, {"instance_index", {K::InstanceIndex, kU32}},
          {"sample_index", {K::SampleIndex, kU32}}, {"sample_mask", {K::SampleMask, kU32}},
          {"frag_depth", {K::FragDepth, kF32}}};
      auto it = table.find(n);
      if (it == table.end()) fail("unknown builtin `" + n + "`", b->span);
      io.kind = it->second.first;
      int want = it->second.second < 0 ? vec(kF32, 4) : it->second.second;
      if (t != want)
        fail("builtin `" + n + "` must have type `" + name(want) + "`, found `" + name(t) + "`",
             span);
    } else if (const Attribute* l = attr(attrs, "location")) {
      io.kind = Function::Io::Kind::Location;
      if (l->args.size() != 1) fail("`@location` needs one argument", l->span);
      long double v = const_value(*l->args[0]);
      if (v < 0 || v > 31) fail("invalid location", l->span);
      io.location = static_cast<uint32_t>(v);
      if (!numeric_vec_or_scalar(t))
        fail("a `@location` value must be a numeric scalar or vector", span);
      for (const auto& o : out)
        if (o.kind == Function::Io::Kind::Location && o.location == io.location)
          fail("`@location(" + std::to_string(io.location) + ")` is used twice", l->span);
      if (const Attribute* ip = attr(attrs, "interpolate")) {
        // io_attrs() has already checked these attributes, so args[0] exists and is a known
        // interpolation name.
        io.flat = ip->args[0]->name == "flat";
        if (io.is_int && !io.flat)
          fail("an integer `@location` value must be `@interpolate(flat)`", ip->span);
      }
      if (io.is_int) io.flat = true;
    } else {
      fail(what + " of an entry point needs a `@builtin` or `@location` attribute", span);
    }
    out.push_back(io);
  }

  // A struct parameter or result without attributes of its own is split into its members, each
  // taking its own attributes and its row inside the struct; anything else is a single item. A
  // vertex entry point must return a value, and one of its outputs must be @builtin(position).
  void entry_io(const FnDecl& fd, Function& f, const std::vector<int>& pts, int rt) {
    for (size_t k = 0; k < fd.params.size(); ++k) {
      const Param& p = fd.params[k];
      const Type& pt = T(pts[k]);
      if (pt.k == TK::Struct && p.attrs.empty()) {
        const StructInfo& si = structs_[static_cast<size_t>(pt.st)];
        for (size_t j = 0; j < si.names.size(); ++j)
          io_item(*si.attrs[j], si.types[j], f.param_rows[k] + si.offs[j], f.inputs, p.span,
                  "struct member `" + si.names[j] + "`");
      } else {
        io_item(p.attrs, pts[k], f.param_rows[k], f.inputs, p.span, "parameter `" + p.name + "`");
      }
    }
    if (rt != kVoid) {
      const Type& r = T(rt);
      if (r.k == TK::Struct && fd.result_attrs.empty()) {
        const StructInfo& si = structs_[static_cast<size_t>(r.st)];
        for (size_t j = 0; j < si.names.size(); ++j)
          io_item(*si.attrs[j], si.types[j], f.ret_row + si.offs[j], f.outputs, fd.result->span,
                  "struct member `" + si.names[j] + "`");
      } else {
        io_item(fd.result_attrs, rt, f.ret_row, f.outputs, fd.result->span, "the result");
      }
    } else if (f.stage == static_cast<int>(Stage::Vertex)) {
      fail("a vertex entry point must return a position", fd.span);
    }
    if (f.stage == static_cast<int>(Stage::Vertex)) {
      bool pos = false;
      for (auto& o : f.outputs) pos |= o.kind == Function::Io::Kind::Position;
      if (!pos) fail("a vertex entry point must return `@builtin(position)`", fd.span);
    }
  }

  // Lists, for a uniform variable of type t, the byte offset in its buffer and the frame row of
  // every scalar word, recursing through arrays and structs from base_bytes. Bools and other
  // non-numeric types cannot live in uniform memory and fail.
  void layout(int t, uint32_t base_bytes, uint32_t row, UniformLoad& ul, Span span) {
    const Type& x = T(t);
    switch (x.k) {
      case TK::Bool:
        fail("type `bool` cannot be used in the uniform address space", span);
      case TK::I32:
      case TK::U32:
      case TK::F32:
        ul.words.push_back({base_bytes, row});
        break;
      case TK::Vec:
        if (x.elem == kBool)
          fail("type `" + name(t) + "` cannot be used in the uniform address space", span);
        for (uint32_t k = 0; k < x.n; ++k) ul.words.push_back({base_bytes + 4 * k, row + k});
        break;
      case TK::Mat: {
        // Matrix columns sit 8 bytes apart with 2 rows and 16 otherwise: in mat3x3<f32> element
        // (c, r) is at byte 16c + 4r but frame row 3c + r, so the buffer has column padding and
        // the frame does not.
        uint32_t stride = x.rows == 2 ? 8 : 16;
        for (uint32_t c = 0; c < x.n; ++c)
          for (uint32_t r = 0; r < x.rows; ++r)
            ul.words.push_back({base_bytes + c * stride + 4 * r, row + c * x.rows + r});
        break;
      }
      case TK::Array: {
        // The element stride is the element size rounded to its alignment, then to 16: array<f32,
        // 3> puts its elements at bytes 0, 16 and 32, while the frame keeps them in consecutive
        // rows.
        uint32_t stride = round_up(align_of(x.elem), size_of(x.elem));
        stride = round_up(16, stride);
        for (uint32_t i = 0; i < x.n; ++i)
          layout(x.elem, base_bytes + i * stride, row + i * rows_of(x.elem), ul, span);
        break;
      }
      case TK::Struct: {
        const StructInfo& si = structs_[static_cast<size_t>(x.st)];
        uint32_t off = 0;
        for (size_t j = 0; j < si.types.size(); ++j) {
          // Each member starts at the running offset rounded to its alignment: in struct { a: f32,
          // b: vec3<f32> }, a is at byte 0 and b at 16 rather than 4.
          off = round_up(member_align(si, j), off);
          layout(si.types[j], base_bytes + off, row + si.offs[j], ul, span);
          off += member_size(si, j);
        }
        break;
      }
      default:
        fail("type `" + name(t) + "` cannot be used in the uniform address space", span);
    }
  }
  // Rounds v up to a multiple of a, which must be positive; the alignment comes first, so
  // round_up(16, 20) is 32.
  static uint32_t round_up(uint32_t a, uint32_t v) { return (v + a - 1) / a * a; }
  // Alignment in the uniform layout: a vec2 or a two-row matrix 8, larger vectors and matrices 16,
  // an array at least 16, a struct its largest member alignment, scalars 4.
  uint32_t align_of(int t) const {
    const Type& x = T(t);
    switch (x.k) {
      case TK::Vec:
        return x.n == 2 ? 8 : 16;
      case TK::Mat:
        return x.rows == 2 ? 8 : 16;
      case TK::Array:
        return std::max<uint32_t>(16, align_of(x.elem));
      case TK::Struct: {
        uint32_t a = 4;
        const StructInfo& si = structs_[static_cast<size_t>(x.st)];
        for (size_t j = 0; j < si.types.size(); ++j) a = std::max(a, member_align(si, j));
        return a;
      }
      default:
        return 4;
    }
  }
  // In the uniform address space, struct and array members start on 16 bytes.
  uint32_t member_align(int t) const {
    TK k = T(t).k;
    return k == TK::Struct || k == TK::Array ? round_up(16, align_of(t)) : align_of(t);
  }
  // A struct member's: `@align` and `@size` move it on, never below what its type needs.
  uint32_t member_align(const StructInfo& si, size_t j) const {
    return std::max(si.align_at(j), member_align(si.types[j]));
  }
  // `@size` can only enlarge a member, never shrink it below its type's size.
  uint32_t member_size(const StructInfo& si, size_t j) const {
    return std::max(si.size_at(j), size_of(si.types[j]));
  }
  // Byte size in the uniform layout. A struct's size is the end of its last member rounded to the
  // struct's alignment: struct { a: f32, b: vec3<f32> } ends at byte 28 with alignment 16, so its
  // size is 32. Scalars take 4.
  uint32_t size_of(int t) const {
    const Type& x = T(t);
    switch (x.k) {
      case TK::Vec:
        return 4 * x.n;
      case TK::Mat:
        return x.n * (x.rows == 2 ? 8 : 16);
      case TK::Array:
        return x.n * round_up(16, round_up(align_of(x.elem), size_of(x.elem)));
      case TK::Struct: {
        const StructInfo& si = structs_[static_cast<size_t>(x.st)];
        uint32_t off = 0;
        for (size_t j = 0; j < si.types.size(); ++j)
          off = round_up(member_align(si, j), off) + member_size(si, j);
        return round_up(align_of(t), off);
      }
      default:
        return 4;
    }
  }

  // Checks module-scope declaration i and binds its value in global_vals_. Constants and overrides
  // are evaluated into thread_init; textures and samplers get a handle index; uniform variables
  // get rows filled from their binding through a UniformLoad; private variables get rows
  // initialised in group_init and are the only roots the aliasing check follows.
  void global_var(size_t i) {
    const GlobalVar& g = m_.vars[i];
    ctx_name_ = std::string(g.is_const ? "constant" : "global variable") + " `" + g.name + "`";
    Val v;
    if (g.is_const) {
      if (!g.init) fail("an `override` needs a default value here", g.span);
      code_ = &p_.thread_init;
      Val init = expr(*g.init);
      if (g.type) {
        int t = resolve(*g.type);
        init = coerce(init, t, g.init->span);
      }
      // An override's default need not be a constant expression, and it is never marked cx, so it
      // cannot appear where a constant expression is required.
      if (!g.is_override && !const_expr(*g.init))
        fail("a `const` is initialised with a constant expression", g.init->span);
      if (is_ptr(init.t)) fail("a pointer cannot be a constant", g.init->span);
      // Abstract values and arrays of abstract elements stay as they are, so each later use can
      // still give them a type; anything else is copied into rows of its own.
      v = init.abs || !init.aelems.empty() ? init : own(init, g.init->span);
      v.ref = false;
      v.cx = !g.is_override;
      global_vals_[g.name] = v;
      return;
    }
    int t = g.type ? resolve(*g.type) : -1;
    const Attribute* grp = attr(g.attrs, "group");
    const Attribute* bnd = attr(g.attrs, "binding");
    // Both numbers must be constant integers in 0..65535, and each (group, binding) pair may be
    // used by one variable only.
    auto binding = [&]() -> std::pair<uint32_t, uint32_t> {
      if (!grp || !bnd) fail("a resource variable needs `@group` and `@binding`", g.span);
      if (grp->args.size() != 1 || bnd->args.size() != 1)
        fail("`@group` and `@binding` take one argument", g.span);
      auto gv = const_value(*grp->args[0]);
      auto bv = const_value(*bnd->args[0]);
      if (gv < 0 || bv < 0 || gv > 65535 || bv > 65535) fail("invalid binding number", g.span);
      auto key = std::make_pair(static_cast<uint32_t>(gv), static_cast<uint32_t>(bv));
      if (!bindings_.insert(key).second)
        fail("binding " + std::to_string(key.second) + " of group " + std::to_string(key.first) +
                 " is used twice",
             g.span);
      return key;
    };
    if (t >= 0 && (T(t).k == TK::Texture || T(t).k == TK::Sampler)) {
      if (!g.space.empty()) fail("a texture or sampler cannot have an address space", g.span);
      auto [gr, b] = binding();
      v.t = t;
      v.handle = static_cast<int>(p_.handles.size());
      p_.handles.push_back(Handle{gr, b, T(t).k == TK::Sampler});
      global_vals_[g.name] = v;
      return;
    }
    if (g.space == "uniform") {
      if (t < 0) fail("a uniform variable needs a type", g.span);
      if (g.init) fail("a uniform variable cannot have an initializer", g.init->span);
      auto [gr, b] = binding();
      v.t = t;
      v.ref = true;
      v.space = kUniform;
      v.row = alloc(rows_of(t));
      UniformLoad ul;
      ul.group = gr;
      ul.binding = b;
      layout(t, 0, v.row, ul, g.type->span);
      ul.min_size = size_of(t);
      p_.uniforms.push_back(std::move(ul));
      global_vals_[g.name] = v;
      return;
    }
    if (g.space == "storage") fail("storage buffers are not supported", g.span);
    if (g.space == "workgroup") fail("workgroup variables are not supported", g.span);
    if (g.space != "private")
      fail("a module-scope variable needs the `private` or `uniform` address space", g.span);
    // A private variable's initialiser and zeroing go to group_init, unlike constants, which go to
    // thread_init.
    code_ = &p_.group_init;
    Val init;
    if (g.init) {
      init = expr(*g.init);
      if (t < 0)
        init = concretize_default(init, g.init->span);
      else
        init = coerce(init, t, g.init->span);
      t = init.t;
    }
    if (is_ptr(t)) fail("a variable cannot hold a pointer", g.span);
    v.t = t;
    v.ref = true;
    v.space = kPrivate;
    v.row = alloc(rows_of(t));
    // The variable's first row is its root. References into it and pointers made from it carry
    // this number, and access() and check_aliasing() use it to tell private variables apart from a
    // function's locals.
    v.root = v.row;
    private_roots_.insert(v.root);
    if (g.init)
      emit(ops::copy, v.row, rd(init, g.init->span), 0, 0, rows_of(t));
    else
      emit(ops::zero, v.row, 0, 0, 0, rows_of(t));
    global_vals_[g.name] = v;
  }

  // ---- functions
  void body(size_t i) {
    const FnDecl& fd = m_.fns[i];
    ctx_name_ = "function `" + fd.name + "`";
    Function& f = p_.fns[i];
    cur_fn_ = static_cast<int>(i);
    push();
    for (size_t k = 0; k < fd.params.size(); ++k) {
      Val v;
      v.t = fn_params_[i][k];
      v.row = f.param_rows[k];
      if (is_ptr(v.t)) {
        v.space = T(v.t).n;
        v.root = -2 - static_cast<int64_t>(k);
      }
      if (T(v.t).k == TK::Texture || T(v.t).k == TK::Sampler)
        v.handle = static_cast<int64_t>(kHandleInRow | v.row);
      bind(fd.params[k].name, v, fd.params[k].span);
    }
    SNode root;
    root.kind = NK::Block;
    std::vector<Instr> pre;
    if (f.ret_rows) pre.push_back(Instr{ops::zero, f.ret_row, 0, 0, 0, f.ret_rows});
    SNode z;
    z.kind = NK::Code;
    z.code = std::move(pre);
    root.kids.push_back(std::move(z));
    for (const auto& s : fd.body->stmts) add(root, stmt(*s));
    pop();
    f.body = std::move(root);
    // Checked on the syntax tree after lowering, so a missing return is reported only once the
    // body has type-checked.
    if (fn_result_[i] != kVoid && !returns(*fd.body))
      fail("function `" + fd.name + "` can reach its end without returning a value", fd.span);
  }

  // Whether s holds a break (brk) or continue (cont) that leaves s itself.
  static bool jumps_out(const Stmt& s, bool brk, bool cont) {
    // Loops keep their own breaks and continues; a switch keeps its breaks but not its continues,
    // so in case bodies only continues are looked for.
    switch (s.kind) {
      case SK::Break:
      case SK::BreakIf:
        return brk;
      case SK::Continue:
        return cont;
      case SK::Loop:
      case SK::For:
      case SK::While:
        return false;  // their breaks and continues stay inside
      case SK::Switch:
        for (const auto& c : s.cases)
          if (jumps_out(*c.body, false, cont)) return true;
        return false;
      default:
        break;
    }
    for (const auto& k : s.stmts)
      if (jumps_out(*k, brk, cont)) return true;
    return (s.body && jumps_out(*s.body, brk, cont)) || (s.other && jumps_out(*s.other, brk, cont));
  }

  // Whether every path through s ends in `return` (none falls through or jumps out).
  static bool returns(const Stmt& s) {
    switch (s.kind) {
      case SK::Return:
        return true;
      case SK::Block:
        for (const auto& k : s.stmts) {
          // A break or continue before any statement that returns means some path leaves the block
          // without returning: `{ if c { break; } return 1; }` is false.
          if (jumps_out(*k, true, true)) return false;
          if (returns(*k)) return true;
        }
        return false;
      case SK::If:
        return s.other && returns(*s.body) && returns(*s.other);
      case SK::Switch:
        for (const auto& c : s.cases)
          if (!returns(*c.body)) return false;
        return !s.cases.empty();
      case SK::Loop:  // ends only through a break
        // A loop that nothing breaks out of never falls through, so every exit from it is a
        // return: `loop { if x { return 1; } }` counts as returning.
        return !jumps_out(*s.body, true, false) && !(s.other && jumps_out(*s.other, true, false));
      default:
        return false;
    }
  }

  // ---- aliasing of pointer arguments
  struct Summary {
    std::set<int64_t> read,
        written;  // roots: private variables, or -(2 + k) for pointer parameter k
  };
  // One call of a user function, recorded by user_call for the aliasing check.
  struct CallSite {
    int caller, callee;
    Span span;
    std::vector<int64_t> roots;  // per parameter: the root of a pointer argument, else -1
  };
  // Records that the current function reads or writes through v's root. Accesses at module scope
  // (cur_fn_ < 0), values without a root and roots of local variables are ignored: only private
  // variables and pointer parameters matter across calls.
  void access(const Val& v, bool write) {
    if (cur_fn_ < 0 || v.root == -1) return;
    if (v.root >= 0 && !private_roots_.count(v.root)) return;  // a local variable of this function
    Summary& s = summaries_[cur_fn_];
    (write ? s.written : s.read).insert(v.root);
  }
  // What a function reads and writes includes what its callees do through the
  // pointers it passes and the private variables they touch; then no call may pass
  // two pointers to one variable, or a pointer to a private variable the callee also
  // uses, where either is written.
  void check_aliasing() {
    // Propagates summaries up the call graph until nothing changes: a callee's access through its
    // parameter k becomes the caller's access to the root it passed as argument k, and the
    // callee's private-variable accesses become the caller's own. Sets only grow over a finite set
    // of roots, so the loop ends. Example: f(p) writes *p and g calls f(&x) with private x, so g's
    // summary gains a write of x.
    for (bool changed = true; changed;) {
      changed = false;
      for (const CallSite& c : call_sites_) {
        Summary callee = summaries_[c.callee];
        Summary& caller = summaries_[c.caller];
        auto add = [&](std::set<int64_t>& to, int64_t root) {
          if (root == -1 || (root >= 0 && !private_roots_.count(root))) return;
          changed |= to.insert(root).second;
        };
        for (int w = 0; w < 2; ++w) {
          const std::set<int64_t>& from = w ? callee.written : callee.read;
          std::set<int64_t>& to = w ? caller.written : caller.read;
          for (int64_t r : from) {
            if (r >= 0)
              add(to, r);
            else if (static_cast<size_t>(-2 - r) < c.roots.size())
              add(to, c.roots[static_cast<size_t>(-2 - r)]);
          }
        }
      }
    }
    for (const CallSite& c : call_sites_) {
      const Summary& s = summaries_[c.callee];
      auto param = [](size_t k) { return -2 - static_cast<int64_t>(k); };
      auto fail_at = [&](const std::string& msg) {
        ctx_name_ = "function `" + m_.fns[static_cast<size_t>(c.caller)].name + "`";
        fail(msg, c.span);
      };
      const std::string& callee = m_.fns[static_cast<size_t>(c.callee)].name;
      for (size_t j = 0; j < c.roots.size(); ++j) {
        if (c.roots[j] == -1) continue;
        // wj: the callee writes through parameter j; uj: it reads or writes through it.
        bool wj = s.written.count(param(j)), uj = wj || s.read.count(param(j));
        for (size_t k = j + 1; k < c.roots.size(); ++k) {
          if (c.roots[k] != c.roots[j]) continue;
          // Two pointers to the same root conflict only when either parameter is written: passing
          // &x twice to a function that only reads both is allowed.
          if (wj || s.written.count(param(k)))
            fail_at("arguments " + std::to_string(j + 1) + " and " + std::to_string(k + 1) +
                    " of `" + callee + "` point into the same variable, which `" + callee +
                    "` writes through one of them");
        }
        int64_t r = c.roots[j];
        // A pointer to private variable r conflicts with the callee's own use of r when either is
        // a write: with `fn f(p: ptr<private, i32>) { *p = g; }`, the call f(&g) fails because f
        // writes through p and reads g.
        if (r >= 0 &&
            ((wj && (s.read.count(r) || s.written.count(r))) || (uj && s.written.count(r))))
          fail_at("argument " + std::to_string(j + 1) + " of `" + callee +
                  "` points into a private variable that `" + callee +
                  "` also uses, and one of the two is written");
      }
    }
  }

  // No recursion, and call chains at most kMaxCallDepth long (the executor
  // runs calls on the C++ stack). Iterative, so no input can overflow it here.
  static constexpr int kMaxCallDepth = 64;
  // A depth-first search over calls_ with an explicit stack. state is 0 for unvisited, 1 for on
  // the current path, 2 for finished; reaching a callee in state 1 is a cycle, including a
  // function that calls itself. Depth is set once every callee is finished: a leaf has 1 and a
  // caller one more than its deepest callee, so main → a → b gives b 1, a 2 and main 3.
  void check_recursion() {
    size_t n = m_.fns.size();
    std::vector<int> state(n, 0), depth(n, 1);
    for (size_t root = 0; root < n; ++root) {
      if (state[root]) continue;
      std::vector<std::pair<int, size_t>> stack{{static_cast<int>(root), 0}};
      state[root] = 1;
      while (!stack.empty()) {
        int f = stack.back().first;
        auto& edges = calls_[f];
        if (stack.back().second < edges.size()) {
          auto [callee, span] = edges[stack.back().second++];
          if (state[static_cast<size_t>(callee)] == 1) {
            ctx_name_ = "function `" + m_.fns[static_cast<size_t>(f)].name + "`";
            fail("recursion is not allowed (`" + m_.fns[static_cast<size_t>(callee)].name +
                     "` calls itself)",
                 span);
          }
          if (state[static_cast<size_t>(callee)] == 0) {
            state[static_cast<size_t>(callee)] = 1;
            stack.push_back({callee, 0});
          }
          continue;
        }
        int d = 1;
        for (auto [callee, span] : edges) d = std::max(d, depth[static_cast<size_t>(callee)] + 1);
        depth[static_cast<size_t>(f)] = d;
        if (d > kMaxCallDepth) {
          ctx_name_ = "function `" + m_.fns[static_cast<size_t>(f)].name + "`";
          fail("function calls nest more than " + std::to_string(kMaxCallDepth) + " deep",
               m_.fns[static_cast<size_t>(f)].span);
        }
        state[static_cast<size_t>(f)] = 2;
        stack.pop_back();
      }
    }
  }

  // ---- statements
  // Appends a statement to a block; consecutive straight-line statements share one node.
  static void add(SNode& block, SNode n) {
    if (n.kind == NK::Code) {
      // Empty straight-line nodes are dropped, so a block never holds one.
      if (n.code.empty()) return;
      if (!block.kids.empty() && block.kids.back().kind == NK::Code) {
        auto& c = block.kids.back().code;
        c.insert(c.end(), n.code.begin(), n.code.end());
        return;
      }
    }
    block.kids.push_back(std::move(n));
  }

  SNode code_node(std::vector<Instr> code) {
    SNode n;
    n.kind = NK::Code;
    n.code = std::move(code);
    return n;
  }

  // Compiles a boolean condition into node.code / node.cond.
  void condition(SNode& n, const Expr& e) {
    std::vector<Instr> code;
    auto* saved = code_;
    code_ = &code;
    Val c = expr(e);
    if (c.t != kBool) fail("a condition must be `bool`, found `" + name(c.t) + "`", e.span);
    // cond is the row holding the bool; the instructions computing it are kept in the node's code,
    // apart from its children.
    n.cond = rd(c, e.span);
    n.has_cond = true;
    code_ = saved;
    n.code = std::move(code);
  }

  // A nested block in a scope of its own, so its declarations end with it.
  SNode block(const Stmt& s) {
    SNode n;
    n.kind = NK::Block;
    push();
    for (const auto& k : s.stmts) add(n, stmt(*k));
    pop();
    return n;
  }

  // Each statement compiles into its own instruction list, handed to stmt_inner so a node that
  // needs it (a return, a switch's selector) can keep it; other statements wrap it in a
  // straight-line node.
  SNode stmt(const Stmt& s) {
    std::vector<Instr> code;
    auto* saved = code_;
    code_ = &code;
    SNode out = stmt_inner(s, code);
    code_ = saved;
    return out;
  }

  // Writes rhs into the variable lhs names: with store_dyn and the per-lane offset when the target
  // was dynamically indexed, otherwise with copy_masked. The write is recorded before rhs is read,
  // and rhs must already have lhs's type.
  void store(const Val& lhs, const Val& rhs, Span span) {
    access(lhs, true);
    uint32_t src = rd(rhs, span);
    uint32_t n = rows_of(lhs.t);
    if (lhs.dyn)
      emit(ops::store_dyn, lhs.row, src, lhs.off_row, 0, n);
    else
      emit(ops::copy_masked, lhs.row, src, 0, 0, n);
  }

  SNode stmt_inner(const Stmt& s, std::vector<Instr>& code) {
    switch (s.kind) {
      case SK::Block:
        return block(s);
      case SK::Empty:
        return code_node({});
      case SK::Let:
      case SK::Const: {
        Val v = expr(*s.a);
        if (s.type) v = coerce(v, resolve(*s.type), s.a->span);
        if (v.handle >= 0) fail("textures and samplers cannot be stored", s.a->span);
        if (T(v.t).k == TK::Void) fail("a function without a result has no value", s.a->span);
        // A `let` pointer takes no rows: it is bound to the same Val, so it keeps its root and
        // address space.
        if (is_ptr(v.t)) {
          if (s.kind == SK::Const) fail("a pointer cannot be a constant", s.a->span);
          bind(s.name, v, s.span);  // a `let` pointer names the same storage
          return code_node(std::move(code));
        }
        if (s.kind == SK::Const && !const_expr(*s.a))
          fail(
              "a `const` is initialised with a constant expression; use `let` for a value computed "
              "at run time",
              s.a->span);
        if (s.kind == SK::Let) {
          v = own(v, s.a->span);
          // A `let` is not a constant expression: its indices clamp at run time, and
          // arithmetic on it follows run-time rules (1.0 / 0.0 is infinite, not an error).
          v.has_cv = false;
          v.cw.clear();
        } else if (!v.abs && !v.has_cv && v.aelems.empty()) {
          v = own(v, s.a->span);
        }
        v.ref = false;
        v.cx = s.kind == SK::Const;
        bind(s.name, v, s.span);
        return code_node(std::move(code));
      }
      case SK::Var: {
        int t = s.type ? resolve(*s.type) : -1;
        Val init;
        if (s.a) {
          init = expr(*s.a);
          // With a declared type the initialiser must convert to it exactly; without one, an
          // abstract initialiser takes its default type, so `var x = 1;` makes x an i32.
          init = t >= 0 ? coerce(init, t, s.a->span) : concretize_default(init, s.a->span);
          t = init.t;
          if (init.handle >= 0 || T(t).k == TK::Void)
            fail("this value cannot be stored in a variable", s.a->span);
        }
        if (T(t).k == TK::Texture || T(t).k == TK::Sampler || T(t).k == TK::Ptr)
          fail("a variable cannot hold `" + name(t) + "`", s.span);
        Val v;
        v.t = t;
        v.ref = true;
        v.row = alloc(rows_of(t));
        // A local variable's root is its first row, which is never in private_roots_, so access()
        // ignores it.
        v.root = v.row;
        if (s.a)
          emit(ops::copy, v.row, rd(init, s.a->span), 0, 0, rows_of(t));
        else
          emit(ops::zero, v.row, 0, 0, 0, rows_of(t));
        bind(s.name, v, s.span);
        return code_node(std::move(code));
      }
      case SK::Assign: {
        Val lhs = expr(*s.a);
        if (!lhs.ref) fail("cannot assign to this expression (not a variable)", s.a->span);
        if (lhs.space == kUniform)
          fail("cannot assign to a variable in the `uniform` address space", s.a->span);
        Val rhs = expr(*s.b);
        // `x += e` is computed as x + e, reading x through the same reference it then writes, and
        // the result is converted back to x's type: with u: u32, `u += 1` makes the 1 a u32.
        if (s.compound) rhs = binop(s.op, lhs, rhs, s.span);
        rhs = coerce(rhs, lhs.t, s.b->span);
        store(lhs, rhs, s.span);
        return code_node(std::move(code));
      }
      case SK::Incr:
      case SK::Decr: {
        Val lhs = expr(*s.a);
        if (!lhs.ref || lhs.space == kUniform)
          fail("cannot increment this expression (not a writable variable)", s.a->span);
        if (lhs.t != kI32 && lhs.t != kU32)
          fail("`++` and `--` need an integer variable, found `" + name(lhs.t) + "`", s.a->span);
        // The abstract 1 takes the variable's type inside binop, so `i++` adds 1i and `u++` adds
        // 1u.
        Val r = binop(s.kind == SK::Incr ? Op::Add : Op::Sub, lhs, abs_val(kAInt, 1), s.span);
        store(lhs, r, s.span);
        return code_node(std::move(code));
      }
      case SK::Phony: {
        Val v = expr(*s.a);
        (void)v;
        return code_node(std::move(code));
      }
      case SK::Call: {
        // A call made as a statement: call() reports a must_use function or a builtin whose result
        // is dropped.
        Val v = call(*s.a, true);
        (void)v;
        return code_node(std::move(code));
      }
      case SK::ConstAssert:
        const_assert(*s.a);
        return code_node(std::move(code));
      case SK::If: {
        SNode n;
        n.kind = NK::If;
        condition(n, *s.a);
        n.kids.push_back(block(*s.body));
        // An `else if` becomes a nested If node directly; any other else branch is a block with
        // its own scope.
        if (s.other) n.kids.push_back(s.other->kind == SK::If ? stmt(*s.other) : block(*s.other));
        return n;
      }
      case SK::While: {
        SNode n;
        n.kind = NK::Loop;
        n.span = s.span;
        condition(n, *s.a);
        ++loops_;
        n.kids.push_back(block(*s.body));
        --loops_;
        return n;
      }
      // The init statement runs once, in an outer block whose scope also covers the condition, the
      // body and the update. The update follows the body as the loop's second child.
      case SK::For: {
        SNode outer;
        outer.kind = NK::Block;
        push();
        if (s.init) outer.kids.push_back(stmt(*s.init));
        SNode n;
        n.kind = NK::Loop;
        n.span = s.span;
        if (s.a) condition(n, *s.a);
        ++loops_;
        n.kids.push_back(block(*s.body));
        --loops_;
        if (s.update) n.kids.push_back(stmt(*s.update));
        pop();
        outer.kids.push_back(std::move(n));
        return outer;
      }
      case SK::Loop: {
        SNode n;
        n.kind = NK::Loop;
        n.span = s.span;
        ++loops_;
        // The continuing block sees the body's declarations.
        push();
        SNode b;
        b.kind = NK::Block;
        for (const auto& k : s.body->stmts) add(b, stmt(*k));
        n.kids.push_back(std::move(b));
        if (s.other) {
          // Inside continuing, break (unless in a switch), continue and return are rejected by
          // their cases below.
          ++continuing_;
          n.kids.push_back(block(*s.other));
          --continuing_;
        }
        pop();
        --loops_;
        return n;
      }
      case SK::BreakIf: {
        SNode n;
        n.kind = NK::BreakIf;
        condition(n, *s.a);
        return n;
      }
      case SK::Break: {
        // A `break` inside a switch that sits in a continuing block leaves the switch, so only a
        // break aimed at the loop itself is rejected there.
        if (loops_ == 0 && switches_ == 0) fail("`break` outside of a loop or switch", s.span);
        if (continuing_ > 0 && switches_ == 0)
          fail("`break` is not allowed in a `continuing` block; use `break if`", s.span);
        SNode n;
        n.kind = NK::Break;
        return n;
      }
      case SK::Continue: {
        if (loops_ == 0) fail("`continue` outside of a loop", s.span);
        if (continuing_ > 0) fail("`continue` is not allowed in a `continuing` block", s.span);
        SNode n;
        n.kind = NK::Continue;
        return n;
      }
      case SK::Discard: {
        // Only an entry point of another stage rejects `discard`; a helper function (stage -1) may
        // contain one.
        if (p_.fns[static_cast<size_t>(cur_fn_)].stage >= 0 &&
            p_.fns[static_cast<size_t>(cur_fn_)].stage != static_cast<int>(Stage::Fragment))
          fail("`discard` is only allowed in fragment shaders", s.span);
        SNode n;
        n.kind = NK::Discard;
        return n;
      }
      case SK::Return: {
        const Function& f = p_.fns[static_cast<size_t>(cur_fn_)];
        int rt = fn_result_[static_cast<size_t>(cur_fn_)];
        if (continuing_ > 0) fail("`return` is not allowed in a `continuing` block", s.span);
        if (s.a) {
          if (rt == kVoid)
            fail("function `" + f.name + "` has no result but returns a value", s.a->span);
          Val v = coerce(expr(*s.a), rt, s.a->span, "wrong return type");
          // The value is copied into the function's shared result rows, and the copy travels in
          // the Return node's code.
          emit(ops::copy_masked, f.ret_row, rd(v, s.a->span), 0, 0, f.ret_rows);
        } else if (rt != kVoid) {
          fail("function `" + f.name + "` must return a value of type `" + name(rt) + "`", s.span);
        }
        SNode n;
        n.kind = NK::Return;
        n.code = std::move(code);
        return n;
      }
      case SK::Switch: {
        SNode n;
        n.kind = NK::Switch;
        // Each case's selectors are evaluated into scratch lists so they add no code, converted to
        // the selector's type and stored as 32-bit patterns, so u32 3000000000 is kept as the i32
        // with the same bits. Duplicates are found on the converted value; default_clause is the
        // index of the case that holds `default`.
        Val sel = concretize_default(expr(*s.a), s.a->span);
        if (sel.t != kI32 && sel.t != kU32)
          fail("a switch selector must be `i32` or `u32`, found `" + name(sel.t) + "`", s.a->span);
        n.cond = rd(sel, s.a->span);
        n.code = std::move(code);
        std::set<int64_t> seen;
        ++switches_;
        for (const auto& c : s.cases) {
          std::vector<int32_t> vals;
          for (const auto& e : c.selectors) {
            std::vector<Instr> scratch;
            code_ = &scratch;
            Val v = expr(*e);
            if (!v.abs && !v.has_cv) fail("a case selector must be a constant integer", e->span);
            v = coerce(v, sel.t, e->span, "case selector");
            int64_t x = v.cv;
            if (!seen.insert(x).second) fail("duplicate case selector", e->span);
            vals.push_back(static_cast<int32_t>(static_cast<uint32_t>(x)));
          }
          if (c.has_default) {
            if (n.default_clause >= 0) fail("a switch may have only one default clause", c.span);
            n.default_clause = static_cast<int>(n.selectors.size());
          }
          n.selectors.push_back(std::move(vals));
          n.kids.push_back(block(*c.body));
        }
        --switches_;
        if (n.default_clause < 0) fail("a switch must have a default clause", s.span);
        return n;
      }
    }
    fail("unsupported statement", s.span);
  }

  // The expression must be a bool constant expression with a known value, and that value must be
  // true.
  void const_assert(const Expr& e) {
    Val v = expr(e);
    if (v.t != kBool)
      fail("`const_assert` needs a `bool` expression, found `" + name(v.t) + "`", e.span);
    if (!const_expr(e) || !v.has_cv) fail("`const_assert` needs a constant expression", e.span);
    if (v.cv == 0) fail("const assertion failed", e.span);
  }

  // ---- expressions
  // Whether e is a constant expression: literals, `const` names and what operators,
  // constructors and the built-ins other than texture and derivative functions make of them.
  bool const_expr(const Expr& e) {
    switch (e.kind) {
      case EK::Bool:
      case EK::Int:
      case EK::Float:
        return true;
      case EK::Ident: {
        // A local name decides by its own cx flag, even when a module constant has the same name.
        for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
          auto f = it->find(e.name);
          if (f != it->end()) return f->second.v.cx;
        }
        auto g = global_vals_.find(e.name);
        return g != global_vals_.end() && g->second.cx;
      }
      case EK::Unary:
        if (e.op == Op::Deref || e.op == Op::AddrOf) return false;
        break;
      case EK::Call: {
        const std::string& n = e.callee->name;
        if (fn_index_.count(n) || n.rfind("texture", 0) == 0 || n.rfind("dpd", 0) == 0 ||
            n.rfind("fwidth", 0) == 0)
          return false;
        break;
      }
      default:
        break;
    }
    for (const auto& k : e.kids)
      if (!const_expr(*k)) return false;
    return true;
  }

  // Module scope does not depend on declaration order: a constant used before its
  // declaration (in a type, a signature or another constant) is evaluated where it is
  // first needed, outside any function's scopes.
  Val module_const(size_t i, Span use) {
    const GlobalVar& g = m_.vars[i];
    // A constant that reaches itself while being evaluated, as in `const a = b; const b = a;`,
    // finds its index still in evaluating_ and fails.
    if (!evaluating_.insert(i).second) fail("the declaration of `" + g.name + "` is cyclic", use);
    // The constant must not see the locals of the function using it, add to that function's code,
    // or change its error context, so all three are saved and restored around global_var.
    auto scopes = std::move(scopes_);
    scopes_.clear();
    auto* code = code_;
    std::string ctx = ctx_name_;
    global_var(i);
    ctx_name_ = std::move(ctx);
    code_ = code;
    scopes_ = std::move(scopes);
    evaluating_.erase(i);
    return global_vals_.at(g.name);
  }

  // Lookup order: scopes innermost first, then module values already evaluated, then a module
  // constant evaluated on demand. A module variable that is not yet bound is reported as used
  // before its declaration.
  Val lookup(const Expr& e) {
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto f = it->find(e.name);
      if (f != it->end()) return f->second.v;
    }
    auto g = global_vals_.find(e.name);
    if (g != global_vals_.end()) return g->second;
    auto d = m_.globals.find(e.name);
    if (d != m_.globals.end()) {
      if (d->second.kind == DeclKind::Var && m_.vars[d->second.index].is_const)
        return module_const(d->second.index, e.span);
      if (d->second.kind == DeclKind::Var)
        fail("`" + e.name + "` is used before it is declared", e.span);
      fail("`" + e.name + "` is not a value", e.span);
    }
    fail("no definition in scope for identifier: `" + e.name + "`", e.span);
  }

  // Suffixed literals become concrete constants at once (1i, 2u, 1.5f); unsuffixed ones stay
  // abstract, with no rows, until their context gives them a type.
  Val expr(const Expr& e) {
    switch (e.kind) {
      case EK::Bool:
        return concrete_const(kBool, e.bval ? 1 : 0, e.span);
      case EK::Int:
        if (e.suffix == 'i') return concrete_const(kI32, static_cast<long double>(e.ival), e.span);
        if (e.suffix == 'u') return concrete_const(kU32, static_cast<long double>(e.ival), e.span);
        return abs_val(kAInt, static_cast<long double>(e.ival));
      case EK::Float:
        if (e.suffix == 'f') return concrete_const(kF32, e.fval, e.span);
        return abs_val(kAFloat, e.fval);
      case EK::Ident:
        return lookup(e);
      case EK::Unary:
        return unary(e);
      case EK::Binary: {
        Val a = expr(*e.kids[0]);
        // A known bool on the left with a constant expression on the right takes the folding path
        // in binop instead, as does an abstract or non-bool left side.
        if ((e.op == Op::LAnd || e.op == Op::LOr) && a.t == kBool && !a.abs &&
            !(a.has_cv && !a.ref && !a.dyn && const_expr(*e.kids[1]))) {
          // Short circuit: the right side runs (for calls with side effects) only
          // in the lanes whose left side did not already decide the result.
          uint32_t lhs = rd(a, e.span);
          uint32_t saved = alloc(1);
          // The immediate selects the operator: 1 for `||`, 0 for `&&`.
          emit(ops::mask_push, saved, lhs, 0, 0, 1, e.op == Op::LOr ? 1 : 0);
          Val b = expr(*e.kids[1]);
          // The right side is read before mask_pop, so any load its rd() emits stays under the
          // mask; a non-bool right side is reported only after the pop.
          uint32_t rhs = b.t == kBool ? rd(b, e.span) : 0;
          emit(ops::mask_pop, saved, 0, 0, 0, 1);
          if (b.t != kBool) bad_operands(e.op, a, b, e.span);
          Val out = temp(kBool);
          emit(e.op == Op::LAnd ? ops::band : ops::bor, out.row, lhs, rhs, 0, 1);
          return out;
        }
        Val b = expr(*e.kids[1]);
        return binop(e.op, a, b, e.span);
      }
      case EK::Member:
        return member(e);
      case EK::Index:
        return index(e);
      case EK::Call:
        return call(e, false);
    }
    fail("unsupported expression", e.span);
  }

  // The variable (or part of one) a pointer points to.
  Val deref(const Val& p) {
    Val v = p;
    v.t = T(p.t).elem;
    v.ref = true;
    v.space = T(p.t).n;
    // The pointee is a variable, so any constant knowledge carried by the pointer expression is
    // dropped.
    v.has_cv = false;
    v.cx = false;
    v.cw.clear();
    return v;
  }

  Val unary(const Expr& e) {
    if (e.op == Op::Deref) {
      Val p = expr(*e.kids[0]);
      if (!is_ptr(p.t)) fail("`*` needs a pointer, found `" + name(p.t) + "`", e.span);
      return deref(p);
    }
    if (e.op == Op::AddrOf) {
      Val r = expr(*e.kids[0]);
      if (!r.ref || r.abs || r.handle >= 0) fail("`&` needs a variable", e.span);
      if (r.vcomp) fail("cannot take the address of a vector component", e.span);
      // The pointer keeps the reference's row, root and dynamic offset, so dereferencing it later
      // yields the same storage.
      Val p = r;
      p.t = ptr(r.space, r.t);
      p.ref = false;
      return p;
    }
    Val a = expr(*e.kids[0]);
    if (is_avec(a)) {
      std::vector<long double> out;
      for (size_t i = 0; i < a.avec.size(); ++i) {
        if (e.op == Op::Neg)
          out.push_back(-a.avec[i]);
        else if (e.op == Op::BitNot && T(a.t).elem == kAInt)
          out.push_back(static_cast<long double>(~static_cast<int64_t>(a.avec[i])));
        else
          fail("cannot apply this operator to `" + name(a.t) + "`", e.span);
      }
      return abs_vec(T(a.t).elem, std::move(out));
    }
    if (a.abs) {
      if (e.op == Op::Neg) return abs_val(a.t, -a.av);
      if (e.op == Op::BitNot && a.t == kAInt)
        return abs_val(kAInt, static_cast<long double>(~static_cast<int64_t>(a.av)));
      fail("cannot apply this operator to `" + name(a.t) + "`", e.span);
    }
    int s = scalar_of(a.t);
    bool shape = T(a.t).k == TK::Vec || is_scalar(a.t);
    uint32_t n = rows_of(a.t);
    if (e.op == Op::Neg) {
      if (!shape || (s != kF32 && s != kI32)) fail("cannot negate `" + name(a.t) + "`", e.span);
      if (a.has_cv && a.t == kI32) {
        // -2147483648 has no positive i32 counterpart, so negating that constant is an overflow
        // error.
        if (a.cv == INT32_MIN)
          fail("constant integer overflow: the result does not fit `i32`", e.span);
        return concrete_const(kI32, static_cast<long double>(-a.cv), e.span);
      }
      // A known f32 is negated at check time; the result is a new constant word.
      if (a.t == kF32 && known_words(a)) return concrete_const(kF32, -a.cw[0].f, e.span);
      Val out = temp(a.t);
      emit(s == kF32 ? ops::fneg : ops::ineg, out.row, rd(a, e.span), 0, 0, n);
      return out;
    }
    if (e.op == Op::Not) {
      if (!shape || s != kBool)
        fail("`!` needs a `bool` operand, found `" + name(a.t) + "`", e.span);
      if (a.has_cv && !a.ref && !a.dyn && a.t == kBool)
        return concrete_const(kBool, a.cv == 0, e.span);
      Val out = temp(a.t);
      emit(ops::lnot, out.row, rd(a, e.span), 0, 0, n);
      return out;
    }
    if (!shape || !is_int(s))
      fail("`~` needs an integer operand, found `" + name(a.t) + "`", e.span);
    // The bits are flipped as 32 bits and read back in the operand's type: ~5i is -6 and ~0u is
    // 4294967295.
    if (a.has_cv && is_scalar(a.t)) {
      uint32_t bits = ~static_cast<uint32_t>(a.cv);
      return concrete_const(
          a.t, a.t == kU32 ? static_cast<long double>(bits) : static_cast<int32_t>(bits), e.span);
    }
    Val out = temp(a.t);
    emit(ops::bnot, out.row, rd(a, e.span), 0, 0, n);
    return out;
  }

  static const char* op_text(Op op) {
    switch (op) {
      case Op::Add:
        return "+";
      case Op::Sub:
        return "-";
      case Op::Mul:
        return "*";
      case Op::Div:
        return "/";
      case Op::Rem:
        return "%";
      case Op::Shl:
        return "<<";
      case Op::Shr:
        return ">>";
      case Op::And:
        return "&";
      case Op::Or:
        return "|";
      case Op::Xor:
        return "^";
      case Op::LAnd:
        return "&&";
      case Op::LOr:
        return "||";
      case Op::Eq:
        return "==";
      case Op::Ne:
        return "!=";
      case Op::Lt:
        return "<";
      case Op::Le:
        return "<=";
      case Op::Gt:
        return ">";
      case Op::Ge:
        return ">=";
      default:
        return "?";
    }
  }

  // Both operands abstract: computed in long double at check time. Vectors fold component by
  // component, a scalar standing for each component. Integer results must fit int64 and float
  // results must be finite. Division truncates toward zero (-7 / 2 is -3) and `%` follows C++ (-7
  // % 2 is -1); comparisons give concrete bool constants, so a vector comparison becomes a
  // constant bool vector.
  Val fold(Op op, const Val& a, const Val& b, Span span) {
    if (is_avec(a) || is_avec(b)) {
      size_t n = is_avec(a) ? a.avec.size() : b.avec.size();
      if (is_avec(a) && is_avec(b) && a.avec.size() != b.avec.size()) bad_operands(op, a, b, span);
      std::vector<Val> parts;
      for (size_t i = 0; i < n; ++i)
        parts.push_back(fold(op, abs_comp(a, i), abs_comp(b, i), span));
      if (parts[0].abs) {
        bool fl = false;
        for (const Val& p : parts) fl |= p.t == kAFloat;
        std::vector<long double> out;
        for (const Val& p : parts) out.push_back(p.av);
        return abs_vec(fl ? kAFloat : kAInt, std::move(out));
      }
      std::vector<Word> words;
      for (const Val& p : parts) words.push_back(p.cw[0]);
      return const_vector(vec(parts[0].t, static_cast<uint32_t>(n)), std::move(words));
    }
    bool fl = a.t == kAFloat || b.t == kAFloat;
    int rt = fl ? kAFloat : kAInt;
    long double x = a.av, y = b.av;
    auto cmp = [&](bool v) { return concrete_const(kBool, v ? 1 : 0, span); };
    auto ival = [&](long double v) -> Val {
      if (!fl && (v > 9223372036854775807.0L || v < -9223372036854775808.0L))
        fail("constant integer overflow", span);
      if (fl && !std::isfinite(v)) fail("constant expression is not finite", span);
      return abs_val(rt, v);
    };
    switch (op) {
      case Op::Add:
        return ival(x + y);
      case Op::Sub:
        return ival(x - y);
      case Op::Mul:
        return ival(x * y);
      case Op::Div:
        if (!fl) {
          if (y == 0) fail("integer division by zero", span);
          return abs_val(rt, std::trunc(x / y));
        }
        return ival(x / y);
      case Op::Rem:
        if (!fl) {
          if (y == 0) fail("integer division by zero", span);
          return abs_val(
              rt, static_cast<long double>(static_cast<int64_t>(x) % static_cast<int64_t>(y)));
        }
        return ival(std::fmod(x, y));
      case Op::Eq:
        return cmp(x == y);
      case Op::Ne:
        return cmp(x != y);
      case Op::Lt:
        return cmp(x < y);
      case Op::Le:
        return cmp(x <= y);
      case Op::Gt:
        return cmp(x > y);
      case Op::Ge:
        return cmp(x >= y);
      default:
        break;
    }
    if (fl) fail(std::string("cannot apply `") + op_text(op) + "` to `abstract-float`", span);
    int64_t ix = static_cast<int64_t>(x), iy = static_cast<int64_t>(y);
    switch (op) {
      case Op::And:
        return abs_val(rt, static_cast<long double>(ix & iy));
      case Op::Or:
        return abs_val(rt, static_cast<long double>(ix | iy));
      case Op::Xor:
        return abs_val(rt, static_cast<long double>(ix ^ iy));
      case Op::Shl:
        if (iy < 0 || iy > 62) fail("shift amount out of range", span);
        // The shift is done as a multiplication so that ival catches an int64 overflow: 1 << 62
        // passes, 3 << 62 fails.
        return ival(static_cast<long double>(ix) * std::pow(2.0L, static_cast<long double>(iy)));
      case Op::Shr:
        if (iy < 0 || iy > 63) fail("shift amount out of range", span);
        return abs_val(rt, static_cast<long double>(ix >> iy));
      default:
        break;
    }
    fail(std::string("cannot apply `") + op_text(op) + "` to abstract numbers", span);
  }

  // Constant i32 / u32 arithmetic: evaluated now, and an error where the result
  // does not fit the type (at run time the same operations wrap).
  Val fold_int(Op op, const Val& a, const Val& b, Span span) {
    bool u = a.t == kU32;
    int64_t x = a.cv, y = b.cv, r = 0;
    switch (op) {
      case Op::Add:
        r = x + y;
        break;
      case Op::Sub:
        r = x - y;
        break;
      case Op::Mul:
        r = x * y;
        break;
      case Op::Div:
      case Op::Rem:
        if (y == 0) fail("integer division by zero", span);
        r = op == Op::Div ? x / y : x % y;
        break;
      // i32 1 << 31 fails because the top 32 bits are not all equal, while u32 1 << 31 passes; k
      // == 0 is tested on its own for u32 because shifting by 32 would be undefined.
      case Op::Shl: {
        uint32_t bits = static_cast<uint32_t>(x);
        uint32_t k = static_cast<uint32_t>(y);
        // Unsigned: no 1 bit shifts out. Signed: the top k + 1 bits are all equal.
        bool ok = u ? (k == 0 || (bits >> (32 - k)) == 0)
                    : ((static_cast<int32_t>(bits) >> (31 - k)) == 0 ||
                       (static_cast<int32_t>(bits) >> (31 - k)) == -1);
        if (!ok) fail("constant shift overflows `" + name(a.t) + "`", span);
        uint32_t res = bits << k;
        r = u ? static_cast<int64_t>(res) : static_cast<int64_t>(static_cast<int32_t>(res));
        break;
      }
      case Op::Shr:
        r = u ? static_cast<int64_t>(static_cast<uint32_t>(x) >> y)
              : static_cast<int64_t>(static_cast<int32_t>(x) >> y);
        break;
      default:
        bad_operands(op, a, b, span);
    }
    // The exact int64 result must fit the type: i32 2147483647 + 1 fails, as does u32 0 - 1.
    if (u ? (r < 0 || r > 4294967295ll) : (r < INT32_MIN || r > INT32_MAX))
      fail("constant integer overflow: the result does not fit `" + name(a.t) + "`", span);
    return concrete_const(a.t, static_cast<long double>(r), span);
  }

  // Comparisons of constant scalars, and f32 arithmetic on constants (where a
  // result that is not finite is an error, as for any constant expression).
  std::optional<Val> fold_scalar(Op op, const Val& a, const Val& b, Span span) {
    Word x = a.cw[0], y = b.cw[0];
    auto cmp = [&](auto l, auto r) -> std::optional<Val> {
      switch (op) {
        case Op::Eq:
          return concrete_const(kBool, l == r, span);
        case Op::Ne:
          return concrete_const(kBool, l != r, span);
        case Op::Lt:
          return concrete_const(kBool, l < r, span);
        case Op::Le:
          return concrete_const(kBool, l <= r, span);
        case Op::Gt:
          return concrete_const(kBool, l > r, span);
        case Op::Ge:
          return concrete_const(kBool, l >= r, span);
        default:
          return std::nullopt;
      }
    };
    // Integer arithmetic is left to fold_int; here only bit operations and comparisons fold, and
    // any other operator returns nullopt through cmp.
    if (a.t == kI32 || a.t == kU32) {
      // The bits of the result, read back as the operands' type.
      auto bits = [&](uint32_t r) {
        return concrete_const(
            a.t, a.t == kI32 ? static_cast<long double>(static_cast<int32_t>(r)) : r, span);
      };
      switch (op) {
        case Op::And:
          return bits(x.u & y.u);
        case Op::Or:
          return bits(x.u | y.u);
        case Op::Xor:
          return bits(x.u ^ y.u);
        default:
          return a.t == kI32 ? cmp(x.i, y.i) : cmp(x.u, y.u);
      }
    }
    if (a.t == kBool) {
      switch (op) {
        case Op::LAnd:
        case Op::And:
          return concrete_const(kBool, x.u && y.u, span);
        case Op::LOr:
        case Op::Or:
          return concrete_const(kBool, x.u || y.u, span);
        case Op::Xor:
          return concrete_const(kBool, x.u != y.u, span);
        default:
          return op == Op::Eq || op == Op::Ne ? cmp(x.u, y.u) : std::nullopt;
      }
    }
    // f32 arithmetic is done in float, so each result is rounded to float rather than kept in long
    // double.
    if (auto c = cmp(x.f, y.f)) return c;
    float r;
    switch (op) {
      case Op::Add:
        r = x.f + y.f;
        break;
      case Op::Sub:
        r = x.f - y.f;
        break;
      case Op::Mul:
        r = x.f * y.f;
        break;
      case Op::Div:
        r = x.f / y.f;
        break;
      case Op::Rem:  // truncated, as at run time
        r = x.f - y.f * std::trunc(x.f / y.f);
        break;
      default:
        return std::nullopt;
    }
    if (!std::isfinite(r)) fail("constant expression is not finite in `f32`", span);
    return concrete_const(kF32, r, span);
  }

  // Whether every word of v is known now.
  bool known_words(const Val& v) const {
    return !v.ref && !v.dyn && v.cw.size() == comps(v.t) && v.handle < 0;
  }

  // Component k of a constant scalar or vector, as a constant scalar.
  Val const_comp(const Val& v, size_t k, Span span) {
    int s = scalar_of(v.t);
    Word w = v.cw[k];
    return concrete_const(s,
                          s == kF32   ? w.f
                          : s == kI32 ? static_cast<long double>(w.i)
                                      : w.u,
                          span);
  }

  // Constant vectors of one type, component by component, where every component folds.
  std::optional<Val> fold_vector(Op op, const Val& a, const Val& b, Span span) {
    const bool arith_int =
        is_int(scalar_of(a.t)) &&
        (op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div || op == Op::Rem);
    std::vector<Word> words;
    int rt = -1;
    for (size_t k = 0; k < a.cw.size(); ++k) {
      Val x = const_comp(a, k, span), y = const_comp(b, k, span);
      // Integer arithmetic goes through fold_int, which rejects results that do not fit;
      // everything else goes through fold_scalar, and one unfoldable component sends the whole
      // vector to run-time code.
      std::optional<Val> r =
          arith_int ? std::optional<Val>(fold_int(op, x, y, span)) : fold_scalar(op, x, y, span);
      if (!r) return std::nullopt;
      words.push_back(r->cw[0]);
      rt = r->t;
    }
    const int t = vec(rt, static_cast<uint32_t>(words.size()));
    return const_vector(t, std::move(words));
  }

  [[noreturn]] void bad_operands(Op op, const Val& a, const Val& b, Span span) {
    fail(std::string("cannot apply `") + op_text(op) + "` to `" + name(a.t) + "` and `" +
             name(b.t) + "`",
         span);
  }

  // Steps, in order: handles and pointers are rejected; two abstract operands fold; shifts are
  // handled on their own; one abstract side takes the other side's scalar kind; known constants
  // fold as integers, scalars or vectors; matrix operations; then scalar and vector operations,
  // with a scalar splatted to the vector size for arithmetic.
  Val binop(Op op, Val a, Val b, Span span) {
    if (a.handle >= 0 || b.handle >= 0)
      fail("textures and samplers cannot be used in expressions", span);
    if (is_ptr(a.t) || is_ptr(b.t)) fail("a pointer is used through `*`", span);
    if (a.abs && b.abs) return fold(op, a, b, span);
    if (op == Op::Shl || op == Op::Shr) {
      if (a.abs) a = concretize_default(a, span);
      int sa = scalar_of(a.t);
      if (!is_int(sa) || !(is_scalar(a.t) || T(a.t).k == TK::Vec)) bad_operands(op, a, b, span);
      // The shift amount must be u32, or a u32 vector of the same size, so `x << 2` makes the 2 a
      // u32.
      int want = T(a.t).k == TK::Vec ? vec(kU32, T(a.t).n) : kU32;
      if (b.abs) b = concretize(b, kU32, span);
      if (b.t != want) bad_operands(op, a, b, span);
      // A constant shift amount must be less than the bit width.
      for (Word w : b.cw)
        if (w.u >= 32)
          fail("shift amount " + std::to_string(w.u) + " is not less than 32, the bit width of `" +
                   name(sa) + "`",
               span);
      // Only scalar shifts of known values fold; vector shifts always emit code.
      if (a.has_cv && b.has_cv && is_scalar(a.t)) return fold_int(op, a, b, span);
      Val out = temp(a.t);
      OpFn fn = op == Op::Shl ? ops::shl : sa == kI32 ? ops::ishr : ops::ushr;
      emit(fn, out.row, rd(a, span), rd(b, span), 0, rows_of(a.t));
      return out;
    }
    auto numeric = [&](int t) {
      int s = scalar_of(t);
      return s == kF32 || s == kI32 || s == kU32;
    };
    // One abstract side takes the other's scalar kind: `1.5 * x` works with x: f32 and fails with
    // x: i32, since an abstract-float becomes f32 only.
    if (a.abs) {
      if (!numeric(b.t) || (scalar_of(a.t) == kAFloat && scalar_of(b.t) != kF32))
        bad_operands(op, a, b, span);
      a = concretize(a, scalar_of(b.t), span);
    }
    if (b.abs) {
      if (!numeric(a.t) || (scalar_of(b.t) == kAFloat && scalar_of(a.t) != kF32))
        bad_operands(op, a, b, span);
      b = concretize(b, scalar_of(a.t), span);
    }
    if (a.has_cv && b.has_cv && a.t == b.t && is_int(a.t) &&
        (op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div || op == Op::Rem))
      return fold_int(op, a, b, span);
    // Both sides must be concrete, unreferenced scalars with known words; a nullopt from
    // fold_scalar falls through to run-time code.
    if (a.t == b.t && is_scalar(a.t) && a.cw.size() == 1 && b.cw.size() == 1 && !a.ref && !b.ref &&
        !a.dyn && !b.dyn)
      if (auto folded = fold_scalar(op, a, b, span)) return *folded;
    if (a.t == b.t && T(a.t).k == TK::Vec && known_words(a) && known_words(b))
      if (auto folded = fold_vector(op, a, b, span)) return *folded;
    const Type& ta = T(a.t);
    const Type& tb = T(b.t);
    int sa = scalar_of(a.t), sb = scalar_of(b.t);
    bool va = ta.k == TK::Vec || is_scalar(a.t), vb = tb.k == TK::Vec || is_scalar(b.t);

    // Matrices.
    if (ta.k == TK::Mat || tb.k == TK::Mat) {
      if (op == Op::Add || op == Op::Sub) {
        if (a.t != b.t) bad_operands(op, a, b, span);
        Val out = temp(a.t);
        emit(op == Op::Add ? ops::fadd : ops::fsub, out.row, rd(a, span), rd(b, span), 0,
             rows_of(a.t));
        return out;
      }
      // A matrix scaled by a scalar: the scalar is splatted to every row of the matrix and
      // multiplied row by row.
      if (op != Op::Mul || sa != kF32 || sb != kF32) bad_operands(op, a, b, span);
      if (is_scalar(a.t) || is_scalar(b.t)) {
        const Val& m = ta.k == TK::Mat ? a : b;
        const Val& s = ta.k == TK::Mat ? b : a;
        Val sp = splat_to(s, rows_of(m.t), span);
        Val out = temp(m.t);
        emit(ops::fmul, out.row, rd(m, span), sp.row, 0, rows_of(m.t));
        return out;
      }
      uint32_t M, K, N;
      int rt;
      if (ta.k == TK::Mat && tb.k == TK::Mat) {
        if (ta.n != tb.rows) bad_operands(op, a, b, span);
        M = ta.rows, K = ta.n, N = tb.n;
        rt = mat(N, M);
      } else if (ta.k == TK::Mat) {  // mat * vec
        if (tb.k != TK::Vec || tb.n != ta.n) bad_operands(op, a, b, span);
        M = ta.rows, K = ta.n, N = 1;
        rt = vec(kF32, M);
      } else {  // vec * mat
        if (ta.k != TK::Vec || ta.n != tb.rows) bad_operands(op, a, b, span);
        M = 1, K = ta.n, N = tb.n;
        rt = vec(kF32, N);
      }
      Val out = temp(rt);
      // The immediate packs M, the result's rows, K, the shared dimension, and N, the result's
      // columns: mat4x3 * vec4 gives M = 3, K = 4, N = 1.
      emit(ops::matmul, out.row, rd(a, span), rd(b, span), 0, 0, M | K << 8 | N << 16);
      return out;
    }
    if (!va || !vb || sa != sb) bad_operands(op, a, b, span);
    uint32_t na = comps(a.t), nb = comps(b.t);
    bool is_arith =
        op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div || op == Op::Rem;
    // Different sizes are allowed only for arithmetic with one scalar side, which is splatted: `v
    // * 2.0` works, `v == 1.0` fails.
    if (na != nb) {
      if (!is_arith || (na != 1 && nb != 1)) bad_operands(op, a, b, span);
      if (na == 1)
        a = splat_to(a, nb, span);
      else
        b = splat_to(b, na, span);
    }
    uint32_t n = std::max(na, nb);
    int vt = n == 1 ? sa : vec(sa, n);
    int bt = n == 1 ? kBool : vec(kBool, n);
    OpFn fn = nullptr;
    int rt = vt;
    switch (op) {
      case Op::Add:
        fn = sa == kF32 ? ops::fadd : ops::iadd;
        break;
      case Op::Sub:
        fn = sa == kF32 ? ops::fsub : ops::isub;
        break;
      case Op::Mul:
        fn = sa == kF32 ? ops::fmul : ops::imul;
        break;
      case Op::Div:
        fn = sa == kF32 ? ops::fdiv : sa == kI32 ? ops::idiv : ops::udiv;
        break;
      case Op::Rem:
        fn = sa == kF32 ? ops::frem : sa == kI32 ? ops::irem : ops::urem;
        break;
      case Op::And:
        fn = ops::band;
        break;
      case Op::Or:
        fn = ops::bor;
        break;
      case Op::Xor:
        fn = ops::bxor;
        break;
      case Op::LAnd:
      case Op::LOr:
        if (a.t != kBool) bad_operands(op, a, b, span);
        fn = op == Op::LAnd ? ops::band : ops::bor;
        break;
      case Op::Eq:
        fn = sa == kF32 ? ops::feq : ops::ieq;
        rt = bt;
        break;
      case Op::Ne:
        fn = sa == kF32 ? ops::fne : ops::ine;
        rt = bt;
        break;
      case Op::Lt:
        fn = sa == kF32 ? ops::flt : sa == kI32 ? ops::ilt : ops::ult;
        rt = bt;
        break;
      case Op::Le:
        fn = sa == kF32 ? ops::fle : sa == kI32 ? ops::ile : ops::ule;
        rt = bt;
        break;
      case Op::Gt:
        fn = sa == kF32 ? ops::fgt : sa == kI32 ? ops::igt : ops::ugt;
        rt = bt;
        break;
      case Op::Ge:
        fn = sa == kF32 ? ops::fge : sa == kI32 ? ops::ige : ops::uge;
        rt = bt;
        break;
      default:
        bad_operands(op, a, b, span);
    }
    // The operator was chosen by scalar kind above; these checks reject the pairs that table
    // accepts but the types do not support.
    if (sa == kBool && is_arith) bad_operands(op, a, b, span);
    if (sa == kBool && (op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge))
      bad_operands(op, a, b, span);
    if (sa == kF32 && (op == Op::And || op == Op::Or || op == Op::Xor))
      bad_operands(op, a, b, span);
    Val out = temp(rt);
    emit(fn, out.row, rd(a, span), rd(b, span), 0, n);
    return out;
  }

  // A pointer base is dereferenced first, so `p.x` works on a pointer without `*`. A struct member
  // keeps the base's ref, dyn, off_row and root, so an assignment to s.a writes into s's rows at
  // the member's offset.
  Val member(const Expr& e) {
    Val base = expr(*e.kids[0]);
    if (is_ptr(base.t)) base = deref(base);
    if (is_avec(base)) {  // a swizzle of an abstract vector stays abstract
      static const std::string xyzw = "xyzw", rgba = "rgba";
      const std::string& sw = e.name;
      std::vector<long double> picked;
      for (char c : sw) {
        // The letter set is chosen by the first letter; mixing sets fails because the other set's
        // letters are not found, as does a component past the vector's size.
        size_t p = (xyzw.find(sw[0]) != std::string::npos ? xyzw : rgba).find(c);
        if (p == std::string::npos || p >= base.avec.size() || sw.size() > 4)
          fail("invalid swizzle `" + sw + "` for `" + name(base.t) + "`", e.span);
        picked.push_back(base.avec[p]);
      }
      int elem = T(base.t).elem;
      return picked.size() == 1 ? abs_val(elem, picked[0]) : abs_vec(elem, std::move(picked));
    }
    if (base.abs) base = concretize_default(base, e.span);
    const Type bt = T(base.t);
    if (bt.k == TK::Struct) {
      const StructInfo& si = structs_[static_cast<size_t>(bt.st)];
      for (size_t j = 0; j < si.names.size(); ++j) {
        if (si.names[j] == e.name) {
          Val v = base;
          v.t = si.types[j];
          v.row = base.row + si.offs[j];
          v.has_cv = false;
          v.cw.clear();
          return v;
        }
      }
      fail("struct `" + si.name + "` has no member `" + e.name + "`", e.span);
    }
    if (bt.k == TK::Vec) {
      const std::string& sw = e.name;
      if (sw.empty() || sw.size() > 4) fail("invalid swizzle `" + sw + "`", e.span);
      static const std::string xyzw = "xyzw", rgba = "rgba";
      const std::string* set = xyzw.find(sw[0]) != std::string::npos ? &xyzw : &rgba;
      uint32_t idx[4];
      for (size_t k = 0; k < sw.size(); ++k) {
        size_t p = set->find(sw[k]);
        if (p == std::string::npos || p >= bt.n)
          fail("invalid swizzle `" + sw + "` for `" + name(base.t) + "`", e.span);
        idx[k] = static_cast<uint32_t>(p);
      }
      if (sw.size() == 1) {
        Val v = base;
        v.t = bt.elem;
        v.row = base.row + idx[0];
        v.has_cv = false;
        v.cx = false;
        // vcomp marks a single vector component, so taking its address fails.
        v.vcomp = true;
        v.cw.clear();
        if (!base.ref && !base.dyn && base.cw.size() == bt.n) {  // a component of a constant vector
          v.cw = {base.cw[idx[0]]};
          if (is_int(bt.elem)) {
            v.has_cv = true;
            v.cv =
                bt.elem == kI32 ? static_cast<int64_t>(v.cw[0].i) : static_cast<int64_t>(v.cw[0].u);
          }
        }
        return v;
      }
      uint32_t src = rd(base, e.span);
      Val out = temp(vec(bt.elem, static_cast<uint32_t>(sw.size())));
      uint32_t imm = 0;
      // Four bits per picked component: .zyx packs 2, 1, 0 into 0x12.
      for (size_t k = 0; k < sw.size(); ++k) imm |= idx[k] << (4 * k);
      emit(ops::gather, out.row, src, 0, 0, static_cast<uint32_t>(sw.size()), imm);
      return out;
    }
    fail("`" + name(base.t) + "` has no member `" + e.name + "`", e.span);
  }

  // The value of a constant index into a value of type t with count elements.
  uint32_t const_index(const Val& idx, int t, uint32_t count, Span span) {
    long double v = idx.abs ? idx.av : static_cast<long double>(idx.cv);
    if (idx.t != kAInt && !is_int(idx.t)) fail("an index must be an integer", span);
    // The bound is the element count: index 3 into vec3 fails, as does -1.
    if (v < 0 || v >= count)
      fail("index " + std::to_string(static_cast<int64_t>(v)) + " is out of bounds for `" +
               name(t) + "`",
           span);
    return static_cast<uint32_t>(v);
  }

  // A constant index selects rows statically and must be in range. A dynamic index emits
  // ops::index, which writes a per-lane row offset into a fresh row; when the base is already
  // dynamically indexed its offset row is passed along with flag 1. The element count and stride
  // in rows travel as immediates: m[i] on mat3x2 uses count 3 and stride 2.
  Val index(const Expr& e) {
    Val base = expr(*e.kids[0]);
    if (is_ptr(base.t)) base = deref(base);
    // A constant index into an abstract vector picks an abstract component, as a swizzle does;
    // any other index reads the vector made concrete.
    std::optional<Val> early_idx;
    if (is_avec(base)) {
      early_idx = expr(*e.kids[1]);
      if (early_idx->abs || early_idx->has_cv)
        return abs_comp(base, const_index(*early_idx, base.t, T(base.t).n, e.kids[1]->span));
    }
    if (base.abs) base = concretize_default(base, e.span);
    // Likewise a constant index into an array of abstract elements.
    std::vector<Val> aelems = std::move(base.aelems);
    base.aelems.clear();
    if (!aelems.empty()) {
      early_idx = expr(*e.kids[1]);
      if (early_idx->abs || early_idx->has_cv)
        return aelems[const_index(*early_idx, base.t, static_cast<uint32_t>(aelems.size()),
                                  e.kids[1]->span)];
    }
    const Type bt = T(base.t);
    int et;
    uint32_t count;
    if (bt.k == TK::Array) {
      et = bt.elem;
      count = bt.n;
    } else if (bt.k == TK::Vec) {
      et = bt.elem;
      count = bt.n;
    } else if (bt.k == TK::Mat) {
      et = vec(kF32, bt.rows);
      count = bt.n;
    } else {
      fail("cannot index a value of type `" + name(base.t) + "`", e.span);
    }
    uint32_t stride = rows_of(et);
    Val idx = early_idx ? *early_idx : expr(*e.kids[1]);
    if (idx.abs || idx.has_cv) {
      const uint32_t v = const_index(idx, base.t, count, e.kids[1]->span);
      Val out = base;
      out.t = et;
      out.row = base.row + static_cast<uint32_t>(v) * stride;
      out.has_cv = false;
      out.cx = false;
      out.vcomp = bt.k == TK::Vec;
      out.cw.clear();
      if (bt.k == TK::Vec && !base.ref && !base.dyn && base.cw.size() == bt.n) {
        // a component of a constant vector is a constant, as its swizzle is
        out.cw = {base.cw[v]};
        if (is_int(et)) {
          out.has_cv = true;
          out.cv =
              et == kI32 ? static_cast<int64_t>(out.cw[0].i) : static_cast<int64_t>(out.cw[0].u);
        }
      }
      return out;
    }
    if (idx.t != kI32 && idx.t != kU32)
      fail("an index must be `i32` or `u32`, found `" + name(idx.t) + "`", e.kids[1]->span);
    uint32_t off = alloc(1);
    emit(ops::index, off, rd(idx, e.span), base.dyn ? base.off_row : 0, base.dyn ? 1 : 0,
         idx.t == kU32 ? 1 : 0, count, stride);
    Val out = base;
    out.t = et;
    out.dyn = true;
    out.off_row = off;
    out.has_cv = false;
    out.cx = false;
    out.vcomp = bt.k == TK::Vec;
    out.cw.clear();
    return out;
  }

  // ---- calls
  Val call(const Expr& e, bool statement) {
    const TypeExpr& callee = *e.callee;
    const std::string& n = callee.name;
    // User functions shadow nothing: WGSL forbids redefining builtins only by scope rules.
    auto fi = fn_index_.find(n);
    if (fi != fn_index_.end()) return user_call(e, fi->second, statement);
    auto g = m_.globals.find(n);
    if (g != m_.globals.end() && g->second.kind == DeclKind::Struct)
      return construct(e, struct_type(g->second.index));
    if (g != m_.globals.end() && g->second.kind == DeclKind::Alias)
      return construct(e, resolve(callee));
    if (g != m_.globals.end()) fail("`" + n + "` is not a function", callee.span);
    if (scalar_named(n) >= 0 || n.rfind("vec", 0) == 0 || n.rfind("mat", 0) == 0 || n == "array") {
      // A bare vecN(...) infers its element type from its arguments; array(...) and matCxR(...)
      // without template arguments are handled alike.
      if (n.rfind("vec", 0) == 0 && (n.size() == 4) && callee.args.empty())
        return vec_infer(e, static_cast<uint32_t>(n[3] - '0'));
      if (n == "array" && callee.args.empty()) return array_infer(e);
      if (n.rfind("mat", 0) == 0 && n.size() == 6 && callee.args.empty()) {
        TypeExpr te;
        te.name = n + "f";
        te.span = callee.span;
        return construct(e, resolve(te));
      }
      return construct(e, resolve(callee));
    }
    if (n == "bitcast") {
      if (callee.args.size() != 1 || e.kids.size() != 1)
        fail("`bitcast` takes one type and one value", e.span);
      int to = resolve(*callee.args[0]);
      Val a = concretize_default(expr(*e.kids[0]), e.kids[0]->span);
      bool ok = (is_scalar(to) || T(to).k == TK::Vec) && (is_scalar(a.t) || T(a.t).k == TK::Vec) &&
                comps(to) == comps(a.t) && scalar_of(to) != kBool && scalar_of(a.t) != kBool;
      if (!ok) fail("cannot bitcast `" + name(a.t) + "` to `" + name(to) + "`", e.span);
      Val out = temp(to);
      emit(ops::copy, out.row, rd(a, e.span), 0, 0, comps(to));
      return out;
    }
    Val v = builtin(e);
    // A built-in's result may not be dropped, with textureStore exempt.
    if (statement && v.t != kVoid && n != "textureStore") {
      // WGSL requires builtin results to be used; calling one as a statement is an error.
      fail("the result of `" + n + "` must be used", e.span);
    }
    return v;
  }

  // Calls user function fi: argument rows are copied into the callee's fixed parameter rows, an
  // op_call is emitted, pointer arguments are copied back to their targets, and the result is
  // copied out of the shared result rows. The call is recorded in call_sites_ and calls_ for the
  // aliasing and recursion checks.
  Val user_call(const Expr& e, int fi, bool statement) {
    const Function& f = p_.fns[static_cast<size_t>(fi)];
    if (f.stage >= 0) fail("entry point `" + f.name + "` cannot be called", e.span);
    if (statement && attr(m_.fns[static_cast<size_t>(fi)].attrs, "must_use"))
      fail("the result of `" + f.name + "` must be used", e.span);
    const auto& pts = fn_params_[static_cast<size_t>(fi)];
    if (e.kids.size() != pts.size())
      fail("function `" + f.name + "` takes " + std::to_string(pts.size()) + " arguments, got " +
               std::to_string(e.kids.size()),
           e.span);
    // A pointer argument passes its pointee in and, after the call, back out: WGSL's
    // aliasing rules make that the same as writing through the pointer.
    std::vector<uint32_t> srcs;
    std::vector<std::pair<size_t, Val>> outs;
    for (size_t k = 0; k < pts.size(); ++k) {
      Val a = coerce(expr(*e.kids[k]), pts[k], e.kids[k]->span, "argument type mismatch");
      if (is_ptr(a.t)) {
        Val target = deref(a);
        Val quiet = target;
        quiet.ref = false;  // passing it on is not an access of its own: the callee's are counted
        srcs.push_back(rd(quiet, e.kids[k]->span));
        outs.push_back({k, target});
      } else if (a.handle >= 0) {
        uint32_t h = static_cast<uint32_t>(a.handle);
        // A handle already held in a row (a handle parameter) passes that row; a module handle
        // passes a constant row holding its index.
        srcs.push_back(h & kHandleInRow ? h & ~kHandleInRow : const_row(Word{.u = h}));
      } else {
        srcs.push_back(rd(a, e.kids[k]->span));
      }
    }
    // Every argument is evaluated before any is copied, because the callee's parameter rows are
    // shared by all its calls: in f(2, f(1)), copying 2 first would let the inner call overwrite
    // it.
    for (size_t k = 0; k < pts.size(); ++k)
      emit(ops::copy, f.param_rows[k], srcs[k], 0, 0, f.param_sizes[k]);
    emit(op_call, 0, 0, 0, 0, 0, static_cast<uint32_t>(fi));
    CallSite site{cur_fn_, fi, e.span, std::vector<int64_t>(pts.size(), -1)};
    // Each pointee comes back from the parameter row into its variable, through store_dyn when the
    // pointer was dynamically indexed.
    for (auto& [k, target] : outs) {
      site.roots[k] = target.root;
      Val back;
      back.t = target.t;
      back.row = f.param_rows[k];
      uint32_t n = rows_of(target.t);
      if (target.dyn)
        emit(ops::store_dyn, target.row, back.row, target.off_row, 0, n);
      else
        emit(ops::copy_masked, target.row, back.row, 0, 0, n);
    }
    call_sites_.push_back(std::move(site));
    calls_[cur_fn_].push_back({fi, e.span});
    int rt = fn_result_[static_cast<size_t>(fi)];
    Val out;
    out.t = rt;
    if (rt == kVoid) return out;
    out = temp(rt);
    // The result is copied into a temporary so a later call of the same function cannot overwrite
    // it in the shared result rows.
    emit(ops::copy, out.row, f.ret_row, 0, 0, f.ret_rows);
    return out;
  }

  // Converts a scalar or vector to the scalar kind `to`, component-wise.
  Val convert(const Val& v, int to, Span span) {
    int from = scalar_of(v.t);
    if (v.abs) return concretize(v, to, span);
    if (from == to) return v;
    uint32_t n = comps(v.t);
    Val out = temp(n == 1 ? to : vec(to, n));
    uint32_t src = rd(v, span);
    OpFn fn = nullptr;
    if (to == kBool)
      fn = from == kF32 ? ops::f2b : ops::i2b;
    else if (to == kF32)
      fn = from == kI32 ? ops::i2f : from == kU32 ? ops::u2f : ops::b2f;
    else if (to == kI32)
      fn = from == kF32 ? ops::f2i : nullptr;
    else if (to == kU32)
      fn = from == kF32 ? ops::f2u : nullptr;
    if (fn)
      emit(fn, out.row, src, 0, 0, n);
    else
      emit(ops::copy, out.row, src, 0, 0, n);  // integer <-> integer, bool -> integer: same bits
    // A known non-f32 scalar is also folded into a constant, so i32 -1 converted to u32 yields the
    // constant 4294967295.
    if (v.has_cv && to != kF32 && comps(v.t) == 1) {
      uint32_t bits = static_cast<uint32_t>(v.cv);
      return concrete_const(to,
                            to == kU32   ? static_cast<long double>(bits)
                            : to == kI32 ? static_cast<long double>(static_cast<int32_t>(bits))
                                         : static_cast<long double>(bits != 0),
                            span);
    }
    return out;
  }

  // The first concrete argument fixes the element type. With every argument abstract the result
  // stays abstract, so vec3(1) splats to an abstract vec3 and takes a type where it is used; with
  // no arguments, vec3() is a zero vec3<f32>.
  Val vec_infer(const Expr& e, uint32_t n) {
    int elem = -1;
    bool any_float = false;
    std::vector<Val> args;
    for (const auto& k : e.kids) {
      Val v = expr(*k);
      if (!v.abs && elem < 0) elem = scalar_of(v.t);
      any_float |= scalar_of(v.t) == kAFloat;
      args.push_back(v);
    }
    if (elem < 0 && !args.empty()) {
      // Every component abstract: the vector stays abstract until something gives it a type.
      std::vector<long double> comps;
      for (size_t k = 0; k < args.size(); ++k) {
        const Val& a = args[k];
        if (!a.abs || (!is_scalar(a.t) && !is_avec(a)))
          fail("`vec" + std::to_string(n) + "` cannot be built from `" + name(a.t) + "`",
               e.kids[k]->span);
        if (is_avec(a))
          comps.insert(comps.end(), a.avec.begin(), a.avec.end());
        else
          comps.push_back(a.av);
      }
      if (comps.size() == 1 && args.size() == 1 && !is_avec(args[0])) comps.assign(n, comps[0]);
      if (comps.size() != n)
        fail("`vec" + std::to_string(n) + "` needs " + std::to_string(n) + " components, got " +
                 std::to_string(comps.size()),
             e.span);
      return abs_vec(any_float ? kAFloat : kAInt, std::move(comps));
    }
    if (elem < 0) elem = kF32;
    return vector_from(e, vec(elem, n), std::move(args));
  }

  // The element type comes from the first concrete argument, else f32 if any argument is
  // float-like and i32 otherwise; an abstract vector as first element makes it a vector of that
  // size. When every element is abstract, the elements are also kept in aelems, all made
  // abstract-float if any one is.
  Val array_infer(const Expr& e) {
    if (e.kids.empty()) fail("`array()` needs elements or a type", e.span);
    std::vector<Val> args;
    int et = -1;
    bool any_float = false;
    for (const auto& k : e.kids) {
      Val v = expr(*k);
      if (!v.abs && et < 0) et = v.t;
      any_float |= scalar_of(v.t) == kAFloat;
      args.push_back(v);
    }
    if (et < 0) {
      et = any_float ? kF32 : kI32;
      if (is_avec(args[0])) et = vec(et, T(args[0].t).n);
    }
    int at = intern(Type{TK::Array, static_cast<uint32_t>(args.size()), 0, et, -1});
    bool all_abstract = true;
    for (const Val& a : args) all_abstract &= a.abs;
    std::vector<Val> abstract = all_abstract ? args : std::vector<Val>{};
    // The elements share one type: abstract-float if any of them is one.
    for (Val& a : abstract)
      if (any_float && scalar_of(a.t) == kAInt)
        a = is_avec(a) ? abs_vec(kAFloat, a.avec) : abs_val(kAFloat, a.av);
    Val out = compose(e, at, std::move(args));
    out.aelems = std::move(abstract);
    return out;
  }

  // Fills an array or struct member by member, each argument converted to its part's type and
  // copied at the running row offset; the argument count must equal the part count.
  Val compose(const Expr& e, int t, std::vector<Val> args) {
    const Type& x = T(t);
    std::vector<int> parts;
    if (x.k == TK::Array)
      parts.assign(x.n, x.elem);
    else
      parts = structs_[static_cast<size_t>(x.st)].types;
    if (args.size() != parts.size())
      fail("`" + name(t) + "` needs " + std::to_string(parts.size()) + " values, got " +
               std::to_string(args.size()),
           e.span);
    std::vector<uint32_t> srcs;
    for (size_t k = 0; k < parts.size(); ++k)
      srcs.push_back(rd(coerce(args[k], parts[k], e.kids[k]->span), e.kids[k]->span));
    Val out = temp(t);
    uint32_t off = 0;
    for (size_t k = 0; k < parts.size(); ++k) {
      emit(ops::copy, out.row + off, srcs[k], 0, 0, rows_of(parts[k]));
      off += rows_of(parts[k]);
    }
    return out;
  }

  // Builds vector type t: no arguments give zero, one scalar is converted and splatted, one vector
  // of the same size is converted; otherwise arguments are concatenated and must total the
  // vector's size. When every component is known the result is a shared constant vector instead of
  // copied rows.
  Val vector_from(const Expr& e, int t, std::vector<Val> args) {
    const Type& x = T(t);
    uint32_t n = x.n;
    int elem = x.elem;
    if (args.empty()) {
      Val out = temp(t);
      emit(ops::zero, out.row, 0, 0, 0, n);
      return out;
    }
    if (args.size() == 1) {
      const Val& a = args[0];
      if (is_scalar(a.t)) return splat_to(convert(a, elem, e.span), n, e.span);
      if (T(a.t).k == TK::Vec && T(a.t).n == n) {
        // An abstract float vector becomes `vecN<f32>` before it converts to integers or bools.
        bool via_f32 = is_avec(a) && T(a.t).elem == kAFloat && elem != kF32;
        return convert(via_f32 ? concretize_default(a, e.span) : a, elem, e.span);
      }
    }
    std::vector<std::pair<uint32_t, uint32_t>> chunks;  // (row, count)
    uint32_t total = 0;
    for (size_t k = 0; k < args.size(); ++k) {
      Val a = args[k];
      if (a.abs) a = concretize(a, elem, e.kids[k]->span);
      if (!(is_scalar(a.t) || T(a.t).k == TK::Vec) || scalar_of(a.t) != elem)
        fail("`" + name(t) + "` cannot be built from `" + name(a.t) + "`", e.kids[k]->span);
      chunks.push_back({rd(a, e.kids[k]->span), comps(a.t)});
      total += comps(a.t);
    }
    if (total != n)
      fail("`" + name(t) + "` needs " + std::to_string(n) + " components, got " +
               std::to_string(total),
           e.span);
    std::vector<Word> words;
    for (size_t k = 0; k < args.size(); ++k) {
      Val a = args[k].abs ? concretize(args[k], elem, e.kids[k]->span) : args[k];
      if (a.dyn || a.cw.size() != comps(a.t)) {
        words.clear();
        break;
      }
      words.insert(words.end(), a.cw.begin(), a.cw.end());
    }
    if (words.size() == n) return const_vector(t, std::move(words));
    Val out = temp(t);
    uint32_t off = 0;
    for (auto [r, c] : chunks) {
      emit(ops::copy, out.row + off, r, 0, 0, c);
      off += c;
    }
    return out;
  }

  // Scalar constructors truncate abstract values for integer targets: i32(2.9) is 2, u32(-1)
  // fails, bool(0.0) is false. Matrices take either columns or scalars; arrays and structs take
  // one value per element or member; an empty argument list zeroes the value.
  Val construct(const Expr& e, int t) {
    const Type& x = T(t);
    std::vector<Val> args;
    for (const auto& k : e.kids) args.push_back(expr(*k));
    if (is_scalar(t)) {
      if (args.empty()) return concrete_const(t, 0, e.span);
      if (args.size() != 1) fail("`" + name(t) + "` takes one value", e.span);
      const Val& a = args[0];
      if (!is_scalar(a.t))
        fail("cannot convert `" + name(a.t) + "` to `" + name(t) + "`", e.kids[0]->span);
      if (a.abs && t != kBool) {
        long double v = a.av;
        if (t != kF32) v = std::trunc(v);
        return concrete_const(t, v, e.span);
      }
      if (a.abs) return concrete_const(kBool, a.av != 0, e.span);
      return convert(a, t, e.span);
    }
    if (x.k == TK::Vec) return vector_from(e, t, std::move(args));
    if (x.k == TK::Mat) {
      uint32_t total = x.n * x.rows;
      Val out = temp(t);
      if (args.empty()) {
        emit(ops::zero, out.row, 0, 0, 0, total);
        return out;
      }
      // A matrix of its own type is just read as a value.
      if (args.size() == 1 && args[0].t == t) return value(args[0], e.span);
      std::vector<uint32_t> srcs;
      uint32_t count = 0;
      int colt = vec(kF32, x.rows);
      // Arguments are columns when the first is a column vector, concrete or abstract of the right
      // size; otherwise each argument is a single f32.
      bool cols =
          !args.empty() && (args[0].t == colt || (is_avec(args[0]) && T(args[0].t).n == x.rows));
      for (size_t k = 0; k < args.size(); ++k) {
        Val a =
            cols ? coerce(args[k], colt, e.kids[k]->span) : coerce(args[k], kF32, e.kids[k]->span);
        srcs.push_back(rd(a, e.kids[k]->span));
        count += cols ? x.rows : 1;
      }
      if (count != total)
        fail("`" + name(t) + "` needs " + std::to_string(x.n) + " columns or " +
                 std::to_string(total) + " numbers",
             e.span);
      for (size_t k = 0; k < srcs.size(); ++k)
        emit(ops::copy, out.row + static_cast<uint32_t>(k) * (cols ? x.rows : 1), srcs[k], 0, 0,
             cols ? x.rows : 1);
      return out;
    }
    if (x.k == TK::Array || x.k == TK::Struct) {
      if (args.empty()) {
        Val out = temp(t);
        emit(ops::zero, out.row, 0, 0, 0, rows_of(t));
        return out;
      }
      return compose(e, t, std::move(args));
    }
    fail("`" + name(t) + "` cannot be constructed", e.span);
  }

  // Arguments of a component-wise builtin brought to one type.
  std::vector<Val> common(const Expr& e, std::vector<Val> args, bool float_only, bool allow_int,
                          bool allow_uint) {
    int t = -1;
    bool any_float = false;
    uint32_t shape = 1;
    for (auto& a : args) {
      if (a.handle >= 0)
        fail("textures and samplers can only be passed to texture functions", e.span);
      if (is_ptr(a.t)) fail("a pointer is used through `*`", e.span);
      if (!a.abs && t < 0) t = a.t;
      any_float |= scalar_of(a.t) == kAFloat;
      if (is_avec(a)) shape = T(a.t).n;
    }
    if (t < 0) {
      t = (any_float || float_only) ? kF32 : kI32;
      if (shape > 1) t = vec(t, shape);
    }
    int s = scalar_of(t);
    for (size_t k = 0; k < args.size(); ++k) {
      if (args[k].abs) args[k] = concretize(args[k], s, e.kids[k]->span);
      if (args[k].t != t)
        fail("`" + e.callee->name + "` arguments must have the same type; found `" + name(t) +
                 "` and `" + name(args[k].t) + "`",
             e.kids[k]->span);
    }
    bool ok = (T(t).k == TK::Vec || is_scalar(t)) &&
              (s == kF32 || (s == kI32 && allow_int && !float_only) ||
               (s == kU32 && allow_uint && !float_only));
    if (!ok) fail("`" + e.callee->name + "` cannot take `" + name(t) + "`", e.span);
    return args;
  }

  // Folds calls whose arguments are all abstract first; otherwise picks the operation by name,
  // with lambdas for the common shapes: un, bin and tern take f32 only, by_kind picks the float,
  // signed or unsigned op.
  Val builtin(const Expr& e) {
    const std::string& n = e.callee->name;
    std::vector<Val> args;
    for (const auto& k : e.kids) args.push_back(expr(*k));
    auto want = [&](size_t count) {
      if (args.size() != count)
        fail("`" + n + "` takes " + std::to_string(count) + " arguments, got " +
                 std::to_string(args.size()),
             e.span);
    };
    if (auto folded = fold_builtin(e, args)) return *folded;
    auto un = [&](OpFn fn) {
      want(1);
      auto a = common(e, args, true, false, false);
      Val out = temp(a[0].t);
      emit(fn, out.row, rd(a[0], e.span), 0, 0, rows_of(a[0].t));
      return out;
    };
    auto bin = [&](OpFn fn) {
      want(2);
      auto a = common(e, args, true, false, false);
      Val out = temp(a[0].t);
      emit(fn, out.row, rd(a[0], e.span), rd(a[1], e.span), 0, rows_of(a[0].t));
      return out;
    };
    auto tern = [&](OpFn fn) {
      want(3);
      auto a = common(e, args, true, false, false);
      Val out = temp(a[0].t);
      emit(fn, out.row, rd(a[0], e.span), rd(a[1], e.span), rd(a[2], e.span), rows_of(a[0].t));
      return out;
    };
    auto by_kind = [&](size_t count, OpFn f, OpFn i, OpFn u) {
      want(count);
      auto a = common(e, args, false, i != nullptr, u != nullptr);
      int s = scalar_of(a[0].t);
      OpFn fn = s == kF32 ? f : s == kI32 ? i : u;
      Val out = temp(a[0].t);
      emit(fn, out.row, rd(a[0], e.span), count > 1 ? rd(a[1], e.span) : 0,
           count > 2 ? rd(a[2], e.span) : 0, rows_of(a[0].t));
      return out;
    };
    auto float_vec = [&](size_t count) {
      want(count);
      auto a = common(e, args, true, false, false);
      return a;
    };
    static const std::unordered_map<std::string, OpFn> unary_f = {
        {"sqrt", ops::fsqrt},       {"inverseSqrt", ops::finvsqrt},
        {"sin", ops::fsin},         {"cos", ops::fcos},
        {"tan", ops::ftan},         {"asin", ops::fasin},
        {"acos", ops::facos},       {"atan", ops::fatan},
        {"sinh", ops::fsinh},       {"cosh", ops::fcosh},
        {"tanh", ops::ftanh},       {"asinh", ops::fasinh},
        {"acosh", ops::facosh},     {"atanh", ops::fatanh},
        {"exp", ops::fexp},         {"exp2", ops::fexp2},
        {"log", ops::flog},         {"log2", ops::flog2},
        {"floor", ops::ffloor},     {"ceil", ops::fceil},
        {"trunc", ops::ftrunc},     {"round", ops::fround},
        {"fract", ops::ffract},     {"saturate", ops::fsaturate},
        {"radians", ops::fradians}, {"degrees", ops::fdegrees}};
    if (auto it = unary_f.find(n); it != unary_f.end()) return un(it->second);
    // abs of a u32 is the value itself, so it is a plain copy; sign has no u32 form and rejects
    // it.
    if (n == "abs") return by_kind(1, ops::fabs_, ops::iabs, ops::copy);
    if (n == "sign") return by_kind(1, ops::fsign, ops::isign, nullptr);
    if (n == "min") return by_kind(2, ops::fmin_, ops::imin, ops::umin);
    if (n == "max") return by_kind(2, ops::fmax_, ops::imax, ops::umax);
    if (n == "clamp") return by_kind(3, ops::fclamp, ops::iclamp, ops::uclamp);
    if (n == "pow") return bin(ops::fpow);
    if (n == "atan2") return bin(ops::fatan2);
    if (n == "step") return bin(ops::fstep);
    if (n == "fma") return tern(ops::ffma);
    if (n == "smoothstep") return tern(ops::fsmoothstep);
    if (n == "mix") {
      want(3);
      // mix(vecN, vecN, f32) splats the factor.
      Val t = args[2];
      auto a = common(e, {args[0], args[1]}, true, false, false);
      if (t.abs) t = concretize(t, kF32, e.kids[2]->span);
      if (t.t != a[0].t) {
        if (t.t != kF32)
          fail("`mix` factor must be `f32` or `" + name(a[0].t) + "`", e.kids[2]->span);
        t = splat_to(t, comps(a[0].t), e.span);
      }
      Val out = temp(a[0].t);
      emit(ops::fmix, out.row, rd(a[0], e.span), rd(a[1], e.span), rd(t, e.span), rows_of(a[0].t));
      return out;
    }
    if (n == "dot") {
      want(2);
      auto a = common(e, args, false, true, true);
      if (T(a[0].t).k != TK::Vec) fail("`dot` needs vectors", e.span);
      int s = scalar_of(a[0].t);
      Val out = temp(s);
      emit(s == kF32 ? ops::fdot : ops::idot, out.row, rd(a[0], e.span), rd(a[1], e.span), 0,
           comps(a[0].t));
      return out;
    }
    if (n == "length" || n == "normalize") {
      auto a = float_vec(1);
      if (n == "normalize" && T(a[0].t).k != TK::Vec) fail("`normalize` needs a vector", e.span);
      Val out = temp(n == "length" ? kF32 : a[0].t);
      emit(n == "length" ? ops::flength : ops::fnormalize, out.row, rd(a[0], e.span), 0, 0,
           comps(a[0].t));
      return out;
    }
    if (n == "distance") {
      auto a = float_vec(2);
      Val out = temp(kF32);
      emit(ops::fdistance, out.row, rd(a[0], e.span), rd(a[1], e.span), 0, comps(a[0].t));
      return out;
    }
    if (n == "cross") {
      auto a = float_vec(2);
      if (a[0].t != vec(kF32, 3)) fail("`cross` needs `vec3<f32>` arguments", e.span);
      Val out = temp(a[0].t);
      emit(ops::fcross, out.row, rd(a[0], e.span), rd(a[1], e.span), 0, 3);
      return out;
    }
    if (n == "reflect") {
      auto a = float_vec(2);
      if (T(a[0].t).k != TK::Vec) fail("`reflect` needs vectors", e.span);
      Val out = temp(a[0].t);
      emit(ops::freflect, out.row, rd(a[0], e.span), rd(a[1], e.span), 0, comps(a[0].t));
      return out;
    }
    if (n == "refract") {
      want(3);
      auto a = common(e, {args[0], args[1]}, true, false, false);
      Val eta = coerce(args[2], kF32, e.kids[2]->span);
      if (T(a[0].t).k != TK::Vec) fail("`refract` needs vectors", e.span);
      Val out = temp(a[0].t);
      emit(ops::frefract, out.row, rd(a[0], e.span), rd(a[1], e.span), rd(eta, e.span),
           comps(a[0].t));
      return out;
    }
    if (n == "faceForward") {
      auto a = float_vec(3);
      // faceForward(e1, e2, e3) = select(-e1, e1, dot(e2, e3) < 0)
      uint32_t c = comps(a[0].t);
      // dot(e2, e3) < 0 picks -e1 for each lane, else e1.
      Val d = temp(kF32), zero = concrete_const(kF32, 0, e.span), lt = temp(kBool);
      emit(ops::fdot, d.row, rd(a[1], e.span), rd(a[2], e.span), 0, c);
      emit(ops::flt, lt.row, d.row, zero.row, 0, 1);
      Val neg = temp(a[0].t), cond = splat_to(lt, c, e.span), out = temp(a[0].t);
      emit(ops::fneg, neg.row, rd(a[0], e.span), 0, 0, c);
      emit(ops::select, out.row, neg.row, rd(a[0], e.span), cond.row, c);
      return out;
    }
    if (n == "select") {
      want(3);
      // A constant choice between abstract values of one shape stays abstract.
      const Val& f = args[0];
      const Val& t = args[1];
      const Val& c0 = args[2];
      const size_t width = is_avec(f) ? f.avec.size() : 0;
      if (f.abs && t.abs && width == (is_avec(t) ? t.avec.size() : 0) && scalar_of(c0.t) == kBool &&
          known_words(c0) && (c0.t == kBool || comps(c0.t) == width)) {
        const int el = scalar_of(f.t) == kAFloat || scalar_of(t.t) == kAFloat ? kAFloat : kAInt;
        if (!width) return abs_val(el, c0.cw[0].u ? t.av : f.av);
        std::vector<long double> out;
        for (size_t k = 0; k < width; ++k)
          out.push_back((c0.cw[c0.t == kBool ? 0 : k].u ? t : f).avec[k]);
        return abs_vec(el, std::move(out));
      }
      // Bool operands skip common(), which takes numbers only; they must simply have the same
      // type.
      bool booleans = scalar_of(args[0].t) == kBool && args[0].t == args[1].t && args[0].handle < 0;
      auto a = booleans ? std::vector<Val>{args[0], args[1]}
                        : common(e, {args[0], args[1]}, false, true, true);
      Val c = args[2];
      uint32_t k = comps(a[0].t);
      if (c.t == kBool && k > 1)
        c = splat_to(c, k, e.span);
      else if (c.t != (k == 1 ? kBool : vec(kBool, k)))
        fail("`select` condition must be `bool` or a matching bool vector", e.kids[2]->span);
      Val out = temp(a[0].t);
      emit(ops::select, out.row, rd(a[0], e.span), rd(a[1], e.span), rd(c, e.span),
           rows_of(a[0].t));
      return out;
    }
    if (n == "all" || n == "any") {
      want(1);
      const Val& a = args[0];
      if (scalar_of(a.t) != kBool || !(T(a.t).k == TK::Vec || a.t == kBool))
        fail("`" + n + "` needs a bool vector", e.span);
      // A known bool vector folds to a constant; otherwise one instruction reduces its components.
      if (!a.ref && !a.dyn && a.cw.size() == comps(a.t)) {
        bool all = true, any = false;
        for (Word w : a.cw) all = all && w.u, any = any || w.u;
        return concrete_const(kBool, n == "all" ? all : any, e.span);
      }
      Val out = temp(kBool);
      emit(n == "all" ? ops::all : ops::any, out.row, rd(a, e.span), 0, 0, comps(a.t));
      return out;
    }
    if (n == "transpose" || n == "determinant") {
      want(1);
      const Type& mt = T(args[0].t);
      if (mt.k != TK::Mat) fail("`" + n + "` needs a matrix", e.span);
      if (n == "transpose") {
        Val out = temp(mat(mt.rows, mt.n));
        // The immediates give the input's columns and rows; the result has them swapped, so mat2x3
        // transposes to mat3x2.
        emit(ops::transpose, out.row, rd(args[0], e.span), 0, 0, 0, mt.n, mt.rows);
        return out;
      }
      if (mt.n != mt.rows) fail("`determinant` needs a square matrix", e.span);
      Val out = temp(kF32);
      emit(ops::determinant, out.row, rd(args[0], e.span), 0, 0, 0, mt.n);
      return out;
    }
    static const std::unordered_map<std::string, std::pair<OpFn, OpFn>> bits_1 = {
        {"countOneBits", {ops::countones, ops::countones}},
        {"countLeadingZeros", {ops::clz, ops::clz}},
        {"countTrailingZeros", {ops::ctz, ops::ctz}},
        {"firstLeadingBit", {ops::first_leading_i, ops::first_leading_u}},
        {"firstTrailingBit", {ops::first_trailing, ops::first_trailing}},
        {"reverseBits", {ops::reverse_bits, ops::reverse_bits}}};
    auto int_args = [&](size_t count) {
      want(count);
      auto a = common(e, args, false, true, true);
      if (scalar_of(a[0].t) == kF32) fail("`" + n + "` needs integers", e.span);
      return a;
    };
    if (auto it = bits_1.find(n); it != bits_1.end()) {
      auto a = int_args(1);
      Val out = temp(a[0].t);
      // Only firstLeadingBit differs between i32 and u32; the other bit counts use one op for
      // both.
      emit(scalar_of(a[0].t) == kI32 ? it->second.first : it->second.second, out.row,
           rd(a[0], e.span), 0, 0, comps(a[0].t));
      return out;
    }
    if (n == "extractBits" || n == "insertBits") {
      bool ins = n == "insertBits";
      want(ins ? 4 : 3);
      std::vector<Val> vals(args.begin(), args.begin() + (ins ? 2 : 1));
      auto a = common(e, vals, false, true, true);
      if (scalar_of(a[0].t) == kF32) fail("`" + n + "` needs integers", e.span);
      size_t at = ins ? 2 : 1;
      Val offv = coerce(args[at], kU32, e.kids[at]->span, "offset");
      Val cntv = coerce(args[at + 1], kU32, e.kids[at + 1]->span, "count");
      // With both known, the bit range must fit in 32 bits: offset 30 with count 4 gives 34 and
      // fails.
      if (offv.has_cv && cntv.has_cv && offv.cv + cntv.cv > 32)
        fail("`" + n + "`: offset + count is " + std::to_string(offv.cv + cntv.cv) +
                 ", more than 32, the bit width of `" + name(scalar_of(a[0].t)) + "`",
             e.span);
      uint32_t off = rd(offv, e.span);
      uint32_t cnt = rd(cntv, e.span);
      Val out = temp(a[0].t);
      if (ins)
        emit(ops::insert_bits, out.row, rd(a[0], e.span), rd(a[1], e.span), off, comps(a[0].t),
             cnt);
      else
        emit(ops::extract_bits, out.row, rd(a[0], e.span), off, cnt, comps(a[0].t),
             scalar_of(a[0].t) == kI32 ? 1 : 0);
      return out;
    }
    if (n == "ldexp") {
      want(2);
      auto a = common(e, {args[0]}, true, false, false);
      uint32_t c = comps(a[0].t);
      Val ex = coerce(args[1], c == 1 ? kI32 : vec(kI32, c), e.kids[1]->span, "exponent");
      Val out = temp(a[0].t);
      emit(ops::fldexp, out.row, rd(a[0], e.span), rd(ex, e.span), 0, c);
      return out;
    }
    if (n == "frexp" || n == "modf") {
      want(1);
      auto a = common(e, args, true, false, false);
      uint32_t c = comps(a[0].t);
      bool fr = n == "frexp";
      // The result struct's name is made from the function and shape, e.g.
      // __frexp_result_vec3_f32, so each shape's struct is made once.
      std::string sname = "__" + n + "_result_" +
                          (c == 1 ? std::string("f32") : "vec" + std::to_string(c) + "_f32");
      int second = fr ? (c == 1 ? kI32 : vec(kI32, c)) : a[0].t;
      Val out = temp(result_struct(sname, a[0].t, fr ? "exp" : "whole", second));
      emit(ops::fdecompose, out.row, rd(a[0], e.span), 0, 0, c, fr ? 0 : 1);
      return out;
    }
    if (n == "quantizeToF16") return un(ops::fquantize16);
    struct PackFn {
      uint32_t kind, comps;
      int elem;
    };
    static const std::unordered_map<std::string, PackFn> packs = {
        {"4x8snorm", {ops::k4x8snorm, 4, kF32}},   {"4x8unorm", {ops::k4x8unorm, 4, kF32}},
        {"2x16snorm", {ops::k2x16snorm, 2, kF32}}, {"2x16unorm", {ops::k2x16unorm, 2, kF32}},
        {"2x16float", {ops::k2x16float, 2, kF32}}, {"4xI8", {ops::k4xI8, 4, kI32}},
        {"4xU8", {ops::k4xU8, 4, kU32}},           {"4xI8Clamp", {ops::k4xI8Clamp, 4, kI32}},
        {"4xU8Clamp", {ops::k4xU8Clamp, 4, kU32}}};
    if (n.rfind("pack", 0) == 0 || n.rfind("unpack", 0) == 0) {
      bool packing = n[0] == 'p';
      // The suffix after pack or unpack selects the format; the Clamp formats exist only for
      // packing.
      auto it = packs.find(n.substr(packing ? 4 : 6));
      if (it != packs.end() &&
          (packing || (it->second.kind != ops::k4xI8Clamp && it->second.kind != ops::k4xU8Clamp))) {
        want(1);
        const PackFn& pf = it->second;
        int vt = vec(pf.elem, pf.comps);
        if (packing) {
          Val v = coerce(args[0], vt, e.kids[0]->span, "argument");
          Val out = temp(kU32);
          emit(ops::pack, out.row, rd(v, e.span), 0, 0, 1, pf.kind);
          return out;
        }
        Val v = coerce(args[0], kU32, e.kids[0]->span, "argument");
        Val out = temp(vt);
        emit(ops::unpack, out.row, rd(v, e.span), 0, 0, pf.comps, pf.kind);
        return out;
      }
    }
    if (n == "dot4I8Packed" || n == "dot4U8Packed") {
      want(2);
      Val x = coerce(args[0], kU32, e.kids[0]->span, "argument"),
          y = coerce(args[1], kU32, e.kids[1]->span, "argument");
      Val out = temp(n == "dot4I8Packed" ? kI32 : kU32);
      emit(ops::dot4_packed, out.row, rd(x, e.span), rd(y, e.span), 0, 1,
           n == "dot4I8Packed" ? 1 : 0);
      return out;
    }
    static const std::unordered_map<std::string, std::pair<OpFn, uint32_t>> derivs = {
        {"dpdx", {ops::dpdx, 0}},          {"dpdxFine", {ops::dpdx, 0}},
        {"dpdxCoarse", {ops::dpdx, 1}},    {"dpdy", {ops::dpdy, 0}},
        {"dpdyFine", {ops::dpdy, 0}},      {"dpdyCoarse", {ops::dpdy, 1}},
        {"fwidth", {ops::fwidth, 0}},      {"fwidthFine", {ops::fwidth, 0}},
        {"fwidthCoarse", {ops::fwidth, 1}}};
    if (auto it = derivs.find(n); it != derivs.end()) {
      want(1);
      auto a = common(e, args, true, false, false);
      Val out = temp(a[0].t);
      // The immediate is 1 for the coarse variants and 0 otherwise.
      emit(it->second.first, out.row, rd(a[0], e.span), 0, 0, comps(a[0].t), it->second.second);
      return out;
    }
    auto texture_arg = [&](size_t k) {
      if (args.size() <= k || args[k].handle < 0 || T(args[k].t).k != TK::Texture)
        fail("`" + n + "` needs a texture as argument " + std::to_string(k + 1), e.span);
      return static_cast<uint32_t>(args[k].handle);
    };
    auto sampler_arg = [&](size_t k) {
      if (args.size() <= k || args[k].handle < 0 || T(args[k].t).k != TK::Sampler)
        fail("`" + n + "` needs a sampler as argument " + std::to_string(k + 1), e.span);
      return static_cast<uint32_t>(args[k].handle);
    };
    // A constant texel offset, each component in -8..7, as instruction flags.
    auto offset_flags = [&](size_t k) -> uint32_t {
      if (args.size() <= k) return 8u << 8 | 8u << 12;  // no offset
      Val o = coerce(args[k], vec(kI32, 2), e.kids[k]->span, "offset");
      if (!const_expr(*e.kids[k]) || o.cw.size() != 2)
        fail("a texture offset must be a constant expression", e.kids[k]->span);
      uint32_t f = 0;
      for (int c = 0; c < 2; ++c) {
        int32_t v = o.cw[static_cast<size_t>(c)].i;
        if (v < -8 || v > 7)
          fail("a texture offset component must be between -8 and 7", e.kids[k]->span);
        // Each component is biased by 8 into four bits: offset (-1, 3) packs 7 << 8 | 11 << 12,
        // and no offset packs 8 in both.
        f |= static_cast<uint32_t>(v + 8) << (8 + 4 * c);
      }
      return f;
    };
    auto arity = [&](size_t lo, size_t hi) {
      if (args.size() < lo || args.size() > hi)
        fail("`" + n + "` takes " + std::to_string(lo) +
                 (hi > lo ? " or " + std::to_string(hi) : std::string()) + " arguments, got " +
                 std::to_string(args.size()),
             e.span);
    };
    static const std::map<std::string, std::pair<size_t, int>> samplers = {
        // extra arguments after the coordinates; 0 plain, 1 bias, 2 level, 3 gradients, 4 clamped
        // base
        {"textureSample", {0, 0}},
        {"textureSampleBias", {1, 1}},
        {"textureSampleLevel", {1, 2}},
        {"textureSampleGrad", {2, 3}},
        {"textureSampleBaseClampToEdge", {0, 4}}};
    if (auto it = samplers.find(n); it != samplers.end()) {
      auto [extra, mode] = it->second;
      // Texture, sampler and coordinates come first, then the mode's extra arguments, then an
      // optional offset; the clamp-to-edge form takes no offset.
      arity(3 + extra, mode == 4 ? 3 : 4 + extra);
      uint32_t t = texture_arg(0), s = sampler_arg(1);
      Val uv = coerce(args[2], vec(kF32, 2), e.kids[2]->span, "texture coordinates");
      // The offset, when given, follows the mode's extra arguments.
      uint32_t lv = 0, flags = offset_flags(3 + extra);
      if (mode == 1) (void)rd(coerce(args[3], kF32, e.kids[3]->span, "bias"), e.span);
      if (mode == 2) {
        lv = rd(coerce(args[3], kF32, e.kids[3]->span, "level"), e.span);
        flags |= 1;
      }
      if (mode == 3) {
        (void)rd(coerce(args[3], vec(kF32, 2), e.kids[3]->span, "ddx"), e.span);
        (void)rd(coerce(args[4], vec(kF32, 2), e.kids[4]->span, "ddy"), e.span);
      }
      if (mode == 4) flags |= 2;
      // One mip level: every level of detail samples level 0.
      Val out = temp(vec(kF32, 4));
      emit(op_tex_sample, out.row, rd(uv, e.span), lv, flags, 4, t, s);
      return out;
    }
    if (n == "textureGather") {
      arity(4, 5);
      Val comp = expr(*e.kids[0]);
      if (!const_expr(*e.kids[0]) || !(comp.abs || comp.has_cv) || (!comp.abs && !is_int(comp.t)) ||
          comp.t == kAFloat)
        fail("the component of `textureGather` must be a constant integer", e.kids[0]->span);
      long double cv = comp.abs ? comp.av : static_cast<long double>(comp.cv);
      if (cv < 0 || cv > 3)
        fail("the component of `textureGather` must be 0, 1, 2 or 3", e.kids[0]->span);
      uint32_t t = texture_arg(1), s = sampler_arg(2);
      Val uv = coerce(args[3], vec(kF32, 2), e.kids[3]->span, "texture coordinates");
      // The gathered component, 0..3, sits from bit 16, above the offset bits.
      uint32_t flags = offset_flags(4) | static_cast<uint32_t>(cv) << 16;
      Val out = temp(vec(kF32, 4));
      emit(op_tex_gather, out.row, rd(uv, e.span), 0, flags, 4, t, s);
      return out;
    }
    if (n == "textureNumLevels") {
      want(1);
      (void)texture_arg(0);
      Val out = temp(kU32);
      // One level only, so the count is the constant 1.
      emit(ops::copy, out.row, concrete_const(kU32, 1, e.span).row, 0, 0, 1);
      return out;
    }
    if (n == "textureLoad") {
      want(3);
      uint32_t t = texture_arg(0);
      Val c = concretize_default(args[1], e.kids[1]->span);
      if (c.t != vec(kI32, 2) && c.t != vec(kU32, 2))
        fail("`textureLoad` coordinates must be `vec2<i32>` or `vec2<u32>`", e.kids[1]->span);
      Val lv = concretize_default(args[2], e.kids[2]->span);
      if (lv.t != kI32 && lv.t != kU32)
        fail("`textureLoad` level must be an integer", e.kids[2]->span);
      Val out = temp(vec(kF32, 4));
      // The flag tells whether the coordinates are u32 (1) or i32 (0).
      emit(op_tex_load, out.row, rd(c, e.span), rd(lv, e.span), scalar_of(c.t) == kU32 ? 1 : 0, 4,
           t);
      return out;
    }
    if (n == "textureDimensions") {
      if (args.empty() || args.size() > 2)
        fail("`textureDimensions` takes a texture and an optional level", e.span);
      uint32_t t = texture_arg(0);
      uint32_t lv = 0;
      if (args.size() == 2) {
        Val l = concretize_default(args[1], e.kids[1]->span);
        if (l.t != kI32 && l.t != kU32)
          fail("`textureDimensions` level must be an integer", e.kids[1]->span);
        lv = rd(l, e.span);
      }
      Val out = temp(vec(kU32, 2));
      // The flag marks whether a level was given.
      emit(op_tex_dims, out.row, 0, lv, args.size() == 2 ? 1 : 0, 2, t);
      return out;
    }
    // Built-ins of WGSL that need what these shaders cannot have.
    static const std::set<std::string, std::less<>> compute_only = {
        "workgroupBarrier", "storageBarrier", "textureBarrier", "workgroupUniformLoad"};
    static const std::set<std::string, std::less<>> other_textures = {
        "textureStore",         "textureSampleCompare", "textureSampleCompareLevel",
        "textureGatherCompare", "textureNumLayers",     "textureNumSamples"};
    // Known built-ins that cannot be supported here get a specific message rather than unknown
    // function.
    if (compute_only.count(n))
      fail("`" + n + "` is only allowed in compute shaders", e.callee->span);
    if (other_textures.count(n))
      fail("`" + n +
               "` needs a depth, array, multisampled or storage texture; only `texture_2d<f32>` is "
               "supported",
           e.callee->span);
    if (n.rfind("atomic", 0) == 0) fail("atomics are not supported", e.callee->span);
    if (n == "arrayLength") fail("runtime-sized arrays are not supported", e.callee->span);
    if (n.rfind("subgroup", 0) == 0 || n.rfind("quad", 0) == 0)
      fail("`" + n + "` needs an extension, and extensions are not supported", e.callee->span);
    fail("unknown function `" + n + "`", e.callee->span);
  }

  // Numeric built-ins whose arguments are all abstract scalars give abstract
  // results, as constant expressions: `min(1, 2) * 0.5` is 0.5.
  std::optional<Val> fold_builtin(const Expr& e, const std::vector<Val>& args) {
    if (args.empty()) return std::nullopt;
    bool fl = false;
    size_t width = 0;  // the size of the abstract vector arguments, 0 for scalars
    for (const Val& a : args) {
      if (!a.abs) return std::nullopt;
      fl |= scalar_of(a.t) == kAFloat;
      if (is_avec(a)) {
        if (width && width != a.avec.size()) return std::nullopt;
        width = a.avec.size();
      }
    }
    const std::string& fname = e.callee->name;
    // With abstract vector arguments, the geometric built-ins fold whole vectors; other built-ins
    // fold component by component, a scalar argument standing for every component. Arguments of
    // different vector sizes are left unfolded.
    if (width) {
      using L = long double;
      auto all_vec = [&] {
        for (const Val& a : args)
          if (!is_avec(a)) return false;
        return true;
      };
      if ((fname == "dot" || fname == "distance") && args.size() == 2 && all_vec()) {
        L sum = 0;
        for (size_t i = 0; i < width; ++i) {
          L d = fname == "dot" ? args[0].avec[i] * args[1].avec[i]
                               : args[0].avec[i] - args[1].avec[i];
          sum += fname == "dot" ? d : d * d;
        }
        if (fname == "dot") return abs_val(fl ? kAFloat : kAInt, sum);
        return abs_val(kAFloat, std::sqrt(sum));
      }
      if (fname == "cross" && args.size() == 2 && all_vec() && width == 3) {
        const auto& a = args[0].avec;
        const auto& b = args[1].avec;
        return abs_vec(kAFloat, {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                                 a[0] * b[1] - a[1] * b[0]});
      }
      if ((fname == "length" || fname == "normalize") && args.size() == 1) {
        L sum = 0;
        for (L c : args[0].avec) sum += c * c;
        if (fname == "length") return abs_val(kAFloat, std::sqrt(sum));
        // A zero vector has no direction, so normalize is left to run-time code.
        if (sum == 0) return std::nullopt;
        std::vector<L> out;
        for (L c : args[0].avec) out.push_back(c / std::sqrt(sum));
        return abs_vec(kAFloat, std::move(out));
      }
      // Geometry takes whole vectors; `smoothstep` and `ldexp` take vectors alike.
      if (fname == "dot" || fname == "distance" || fname == "length" || fname == "normalize" ||
          fname == "cross" || ((fname == "ldexp" || fname == "smoothstep") && !all_vec()))
        return std::nullopt;
      // Component-wise: fold each component (scalar arguments stand for every one).
      std::vector<Val> parts;
      for (size_t i = 0; i < width; ++i) {
        std::vector<Val> comp;
        for (const Val& a : args) comp.push_back(abs_comp(a, i));
        auto r = fold_builtin(e, comp);
        if (!r) return std::nullopt;
        parts.push_back(*r);
      }
      bool any_float = false;
      std::vector<L> out;
      for (const Val& v : parts) {
        any_float |= v.t == kAFloat;
        out.push_back(v.av);
      }
      return abs_vec(any_float ? kAFloat : kAInt, std::move(out));
    }
    using L = long double;
    static const std::unordered_map<std::string, L (*)(L)> unary = {
        {"sqrt", [](L x) { return std::sqrt(x); }},
        {"inverseSqrt", [](L x) { return 1 / std::sqrt(x); }},
        {"sin", [](L x) { return std::sin(x); }},
        {"cos", [](L x) { return std::cos(x); }},
        {"tan", [](L x) { return std::tan(x); }},
        {"asin", [](L x) { return std::asin(x); }},
        {"acos", [](L x) { return std::acos(x); }},
        {"atan", [](L x) { return std::atan(x); }},
        {"sinh", [](L x) { return std::sinh(x); }},
        {"cosh", [](L x) { return std::cosh(x); }},
        {"tanh", [](L x) { return std::tanh(x); }},
        {"asinh", [](L x) { return std::asinh(x); }},
        {"acosh", [](L x) { return std::acosh(x); }},
        {"atanh", [](L x) { return std::atanh(x); }},
        {"exp", [](L x) { return std::exp(x); }},
        {"exp2", [](L x) { return std::exp2(x); }},
        {"log", [](L x) { return std::log(x); }},
        {"log2", [](L x) { return std::log2(x); }},
        {"floor", [](L x) { return std::floor(x); }},
        {"ceil", [](L x) { return std::ceil(x); }},
        {"trunc", [](L x) { return std::trunc(x); }},
        {"round", [](L x) { return std::nearbyint(x); }},
        {"fract", [](L x) { return x - std::floor(x); }},
        {"saturate", [](L x) { return std::clamp<L>(x, 0, 1); }},
        {"radians", [](L x) { return x * 0.017453292519943295769L; }},
        {"degrees", [](L x) { return x * 57.295779513082320877L; }}};
    const std::string& n = fname;
    std::optional<L> r;
    bool int_ok = false;  // the result stays an abstract int when every argument is one
    auto x = [&](size_t k) { return args[k].av; };
    if (auto it = unary.find(n); it != unary.end() && args.size() == 1)
      r = it->second(x(0));
    else if (n == "abs" && args.size() == 1)
      r = std::fabs(x(0)), int_ok = true;
    else if (n == "sign" && args.size() == 1)
      r = static_cast<L>((x(0) > 0) - (x(0) < 0)), int_ok = true;
    else if (n == "min" && args.size() == 2)
      r = std::min(x(0), x(1)), int_ok = true;
    else if (n == "max" && args.size() == 2)
      r = std::max(x(0), x(1)), int_ok = true;
    else if (n == "clamp" && args.size() == 3)
      r = std::min(std::max(x(0), x(1)), x(2)), int_ok = true;
    else if (n == "pow" && args.size() == 2)
      r = std::pow(x(0), x(1));
    else if (n == "atan2" && args.size() == 2)
      r = std::atan2(x(0), x(1));
    else if (n == "step" && args.size() == 2)
      r = x(1) >= x(0) ? 1 : 0;
    else if (n == "fma" && args.size() == 3)
      r = x(0) * x(1) + x(2);
    else if (n == "mix" && args.size() == 3)
      r = x(0) * (1 - x(2)) + x(1) * x(2);
    else if (n == "smoothstep" && args.size() == 3) {
      const L t = std::clamp<L>((x(2) - x(0)) / (x(1) - x(0)), 0, 1);
      r = t * t * (3 - 2 * t);
    } else if (n == "length" && args.size() == 1)
      r = std::fabs(x(0));
    else if (n == "distance" && args.size() == 2)
      r = std::fabs(x(0) - x(1));
    else if (n == "ldexp" && args.size() == 2 && args[1].t == kAInt)
      r = x(0) * std::exp2(x(1));
    if (!r) return std::nullopt;
    // A constant result must be finite: sqrt(-1) or log(0) is an error.
    if (!std::isfinite(*r)) fail("`" + n + "` of these constants has no finite value", e.span);
    // min, max, clamp, abs and sign of abstract ints stay abstract ints, so min(1, 2) is an
    // abstract-int; any float argument or other function gives abstract-float, so sqrt(4) is 2.0.
    return abs_val(int_ok && !fl ? kAInt : kAFloat, *r);
  }

  // The struct a built-in such as frexp returns: `fract` and a second member.
  int result_struct(const std::string& sname, int fract, const char* second_name, int second) {
    auto it = result_structs_.find(sname);
    if (it != result_structs_.end()) return it->second;
    StructInfo si;
    si.name = sname;
    si.names = {"fract", second_name};
    si.types = {fract, second};
    si.offs = {0, rows_of(fract)};
    static const std::vector<Attribute> none;
    si.attrs = {&none, &none};
    si.rows = rows_of(fract) + rows_of(second);
    structs_.push_back(std::move(si));
    int id = intern(Type{TK::Struct, 0, 0, -1, static_cast<int>(structs_.size() - 1)});
    result_structs_[sname] = id;
    return id;
  }

  const Module::Impl& m_;
  Program& p_;
  // Result structs made by result_struct, keyed by their generated name.
  std::map<std::string, int> result_structs_;
  // Per function index: the roots it reads and writes, filled by access() and grown by
  // check_aliasing().
  std::map<int, Summary> summaries_;
  std::vector<CallSite> call_sites_;
  // Roots of module-scope private variables, the only non-parameter roots the aliasing analysis
  // tracks.
  std::set<int64_t> private_roots_;
  std::vector<Type> types_;
  // Interning table from a type's fields to its id in types_.
  std::map<std::tuple<int, uint32_t, uint32_t, int, int>, int> type_ids_;
  std::vector<StructInfo> structs_;
  // Struct declaration index to type id; -1 while the struct's members are being resolved.
  std::map<size_t, int> struct_ids_;
  // Constant rows keyed by bit pattern.
  std::unordered_map<uint32_t, uint32_t> consts_;
  std::map<std::vector<uint32_t>, uint32_t> const_vecs_;
  // Lexical scopes of the function being compiled, innermost last; empty at module scope.
  std::vector<std::map<std::string, Sym>> scopes_;
  std::map<std::string, Val> global_vals_;
  std::set<size_t> evaluating_;  // module constants being evaluated
  std::map<std::string, int> fn_index_;
  std::vector<std::vector<int>> fn_params_;
  std::vector<int> fn_result_;
  // Per caller, each call it makes with the callee's index and the call's span for messages.
  std::map<int, std::vector<std::pair<int, Span>>> calls_;
  std::set<std::pair<uint32_t, uint32_t>> bindings_;
  std::vector<Instr> scratch_;
  // Defaults to scratch_, which is never copied into the program.
  std::vector<Instr>* code_ = &scratch_;
  // Index of the function whose body is being compiled, -1 outside bodies.
  int cur_fn_ = -1;
  // Nesting counters for the statement checks: enclosing loops, switches, and continuing blocks.
  int loops_ = 0, switches_ = 0, continuing_ = 0;
  int alias_depth_ = 0;
  int struct_depth_ = 0;
};

}  // namespace

// Runs the checker on a parsed module. On failure the message becomes the cause under
// "<declaration> is invalid" when a declaration was being checked, and a span is attached only
// when it is not empty.
std::variant<std::shared_ptr<const Program>, Error> validate(
    const std::shared_ptr<Module>& module) {
  auto prog = std::make_shared<Program>();
  Checker c(*module->impl, *prog);
  try {
    c.run();
  } catch (const CheckError& e) {
    Error err;
    if (c.ctx_name_.empty()) {
      err.message = e.message;
    } else {
      err.message = c.ctx_name_ + " is invalid";
      err.causes.push_back(e.message);
    }
    if (e.span.offset != 0 || e.span.length != 0) err.spans.push_back(e.span);
    return err;
  }
  return std::shared_ptr<const Program>(std::move(prog));
}

// Parses, then validates; a parse error is returned without checking.
std::variant<std::shared_ptr<const Program>, Error> compile(std::string source) {
  auto parsed = parse(std::move(source));
  if (auto* e = std::get_if<Error>(&parsed)) return *e;
  return validate(std::get<std::shared_ptr<Module>>(parsed));
}

// Helper functions have stage -1, so only entry points match.
bool has_entry_point(const Program& program, std::string_view name, Stage stage) {
  for (const auto& f : program.fns)
    if (f.name == name && f.stage == static_cast<int>(stage)) return true;
  return false;
}

}  // namespace zav::wgsl
