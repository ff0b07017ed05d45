// Syntax tree of a WGSL module (private to the library).
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wgsl/wgsl.h"

namespace zav::wgsl {

struct Expr;
using ExprP = std::unique_ptr<Expr>;

struct TypeExpr {
  Span span;
  std::string name;
  std::vector<std::unique_ptr<TypeExpr>> args;  // template type arguments
  ExprP count;                                  // array element count
  std::vector<std::string> words;               // address space / access / texel format
};
using TypeP = std::unique_ptr<TypeExpr>;

enum class EK : uint8_t { Bool, Int, Float, Ident, Unary, Binary, Call, Member, Index };

enum class Op : uint8_t {
  // unary
  Neg,
  Not,
  BitNot,
  Deref,
  AddrOf,
  // binary
  Add,
  Sub,
  Mul,
  Div,
  Rem,
  Shl,
  Shr,
  And,
  Or,
  Xor,
  LAnd,
  LOr,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
};

struct Expr {
  EK kind = EK::Bool;
  Span span;
  Op op = Op::Add;
  bool bval = false;
  long double fval = 0;
  int64_t ival = 0;
  char suffix = 0;     // literal suffix: 'i', 'u', 'f', 'h' or 0
  uint32_t depth = 1;  // levels of the tree below and including this node
  std::string name;    // identifier, member
  TypeP callee;        // call: the function or type being called
  std::vector<ExprP> kids;
};

struct Attribute {
  Span span;
  std::string name;
  std::vector<ExprP> args;
};

enum class SK : uint8_t {
  Block,
  Let,
  Var,
  Const,
  Assign,
  Incr,
  Decr,
  If,
  For,
  While,
  Loop,
  Break,
  BreakIf,
  Continue,
  Return,
  Switch,
  Discard,
  Call,
  Phony,
  ConstAssert,
  Empty
};

struct Stmt;
using StmtP = std::unique_ptr<Stmt>;

struct Case {
  Span span;
  std::vector<ExprP> selectors;  // empty with is_default and nothing else
  bool has_default = false;
  StmtP body;
};

struct Stmt {
  SK kind = SK::Empty;
  Span span;
  std::string name;  // declared name
  TypeP type;        // declared type
  Op op = Op::Add;   // compound assignment operator
  bool compound = false;
  ExprP a, b;          // value / condition / lhs, rhs
  StmtP init, update;  // for
  StmtP body, other;   // block bodies, else branch / continuing
  std::vector<StmtP> stmts;
  std::vector<Case> cases;
  // Severity a `@diagnostic(..., derivative_uniformity)` attribute on this
  // statement (a block, `if`, `switch`, loop, or a switch or loop body) gives
  // inside it; empty without one.
  std::string derivative_uniformity;
};

struct Param {
  Span span;
  std::string name;
  TypeP type;
  std::vector<Attribute> attrs;
};

struct FnDecl {
  Span span;  // the name
  std::string name;
  std::vector<Attribute> attrs;
  std::vector<Param> params;
  TypeP result;
  std::vector<Attribute> result_attrs;
  StmtP body;
};

struct Member {
  Span span;
  std::string name;
  TypeP type;
  std::vector<Attribute> attrs;
};

struct StructDecl {
  Span span;
  std::string name;
  std::vector<Member> members;
};

struct GlobalVar {
  Span span;
  std::string name;
  std::string space;  // "" (handle), "private", "uniform", "storage", "workgroup", "function"
  std::string access;
  TypeP type;
  ExprP init;
  std::vector<Attribute> attrs;
  bool is_const = false;  // `const` (and `override`, treated as a constant with its default)
  bool is_override = false;
};

struct AliasDecl {
  Span span;
  std::string name;
  TypeP type;
};

enum class DeclKind : uint8_t { Fn, Struct, Var, Alias, ConstAssert };

struct Decl {
  DeclKind kind;
  size_t index;
};

struct Module::Impl {
  std::string source;
  std::vector<FnDecl> fns;
  std::vector<StructDecl> structs;
  std::vector<GlobalVar> vars;
  std::vector<AliasDecl> aliases;
  std::vector<ExprP> asserts;
  std::vector<Decl> order;
  std::map<std::string, Decl, std::less<>> globals;
  std::vector<EntryPointDesc> entries;
  std::vector<FunctionDesc> fn_descs;
  // Severity a `diagnostic(..., derivative_uniformity)` directive gives, "error" without one.
  std::string derivative_uniformity = "error";
};

// Shared by the parser and the checker.
TypeDesc describe_type(const Module::Impl& m, const TypeExpr& t);

// A call that must run in uniform control flow but may not (derivatives, texture sampling
// with implicit derivatives, barriers), found by the uniformity analysis.
struct UniformityFault {
  std::string function;  // where the call is
  std::string message;
  Span span;
};
// The first fault in source order of the first function that has one. Needs a module whose
// functions type-check and do not recurse.
std::optional<UniformityFault> find_uniformity_fault(const Module::Impl& m);

}  // namespace zav::wgsl
