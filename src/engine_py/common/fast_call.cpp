/*
 * Replaces a bound class method with a small callable that first tries a hand-written FastFn and
 * falls back to the nanobind function it wraps. install reads the existing attribute, wraps it in
 * a FastMethod of a lazily created heap type, and stores the wrapper back under the same name. The
 * type binds to instances through its descriptor slot. It forwards naming and signature attributes
 * to the wrapped function, so introspection still sees the original. NameCache::miss fills a cache
 * slot by resolving an exact str name to a numeric id.
 */
#include "engine_py/common/fast_call.h"

#include <structmember.h>

#include <cstddef>
#include <stdexcept>

namespace nb = nanobind;

namespace engine_py::fast_call {
namespace {

// `__vectorcalloffset__` exposes the offset of the vectorcall field, which is how calls on a type
// flagged HAVE_VECTORCALL reach fast_method_call.
struct FastMethod {
  PyObject_HEAD vectorcallfunc vectorcall;
  PyObject* general;  // the nanobind function (held)
  FastFn fast;
};

PyObject* fast_method_call(PyObject* callable, PyObject* const* args, size_t nargsf,
                           PyObject* kwnames) {
  auto* m = reinterpret_cast<FastMethod*>(callable);
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  // The fast path runs only when a self argument is present. A null result with no error set means
  // the fast path declined, and the general function takes the call. A null result with an error
  // set is a real failure.
  if (nargs >= 1) {
    if (PyObject* out = m->fast(args, nargs, kwnames)) return out;
    if (PyErr_Occurred()) return nullptr;
  }
  return PyObject_Vectorcall(m->general, args, nargsf, kwnames);
}

PyObject* fast_method_get(PyObject* self, PyObject* obj, PyObject*) {
  // Looked up on the class it returns itself; on an instance it makes a bound method, so self
  // arrives as the first argument.
  if (!obj || obj == Py_None) return Py_NewRef(self);
  return PyMethod_New(self, obj);
}

// Attributes that describe the function come from the nanobind function.
PyObject* fast_method_getattro(PyObject* self, PyObject* name) {
  auto* m = reinterpret_cast<FastMethod*>(self);
  if (PyUnicode_Check(name)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(name, &n);
    if (!s) return nullptr;
    const std::string_view v(s, static_cast<std::size_t>(n));
    if (v == "__doc__" || v == "__name__" || v == "__qualname__" || v == "__module__" ||
        v == "__nb_signature__" || v == "__text_signature__" || v == "__signature__")
      return PyObject_GetAttr(m->general, name);
  }
  // Other names are looked up normally first. Only an AttributeError falls through to the wrapped
  // function; any other error propagates.
  if (PyObject* out = PyObject_GenericGetAttr(self, name)) return out;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
  PyErr_Clear();
  return PyObject_GetAttr(m->general, name);
}

// The same as real attributes, for readers that skip the type's attribute hook (pydoc
// reads `__doc__` with object.__getattribute__).
PyObject* forwarded(PyObject* self, void* name) {
  return PyObject_GetAttrString(reinterpret_cast<FastMethod*>(self)->general,
                                static_cast<const char*>(name));
}

PyGetSetDef fast_method_getset[] = {
    {"__doc__", forwarded, nullptr, nullptr, const_cast<char*>("__doc__")},
    {"__name__", forwarded, nullptr, nullptr, const_cast<char*>("__name__")},
    {"__qualname__", forwarded, nullptr, nullptr, const_cast<char*>("__qualname__")},
    {"__module__", forwarded, nullptr, nullptr, const_cast<char*>("__module__")},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyObject* fast_method_repr(PyObject* self) {
  return PyObject_Repr(reinterpret_cast<FastMethod*>(self)->general);
}

void fast_method_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Drops the reference to the wrapped function that install moved in, then the type reference
  // held by every heap-type instance.
  Py_XDECREF(reinterpret_cast<FastMethod*>(self)->general);
  type->tp_free(self);
  Py_DECREF(type);
}

PyMemberDef fast_method_members[] = {
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FastMethod, vectorcall), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot fast_method_slots[] = {
    {Py_tp_call, reinterpret_cast<void*>(PyVectorcall_Call)},
    {Py_tp_descr_get, reinterpret_cast<void*>(fast_method_get)},
    {Py_tp_getattro, reinterpret_cast<void*>(fast_method_getattro)},
    {Py_tp_repr, reinterpret_cast<void*>(fast_method_repr)},
    {Py_tp_dealloc, reinterpret_cast<void*>(fast_method_dealloc)},
    {Py_tp_members, fast_method_members},
    {Py_tp_getset, fast_method_getset},
    {0, nullptr},
};

// DISALLOW_INSTANTIATION leaves install as the only way to make these objects. METHOD_DESCRIPTOR
// lets the interpreter call the method with self first, skipping the bound-method object.
PyType_Spec fast_method_spec = {
    "zav._core.fast_method",
    sizeof(FastMethod),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR |
        Py_TPFLAGS_DISALLOW_INSTANTIATION,
    fast_method_slots,
};

// Created on the first install. If creation throws, the static stays uninitialised and a later
// call tries again.
PyTypeObject* fast_method_type() {
  static PyTypeObject* type = [] {
    PyObject* t = PyType_FromSpec(&fast_method_spec);
    if (!t) throw nb::python_error();
    return reinterpret_cast<PyTypeObject*>(t);
  }();
  return type;
}

}  // namespace

void install(nb::handle cls, const char* name, FastFn fast) {
  nb::object general = nb::getattr(cls, name);
  PyTypeObject* type = fast_method_type();
  auto* m = PyObject_New(FastMethod, type);
  if (!m) throw nb::python_error();
  m->vectorcall = fast_method_call;
  // The reference taken by getattr is released into the struct, so fast_method_dealloc owns it
  // from here on.
  m->general = general.release().ptr();
  m->fast = fast;
  nb::object method = nb::steal(reinterpret_cast<PyObject*>(m));
  // Overwrites the class attribute, so name must already exist on cls. If the store fails,
  // method's destructor frees the wrapper.
  if (PyObject_SetAttrString(cls.ptr(), name, method.ptr()) != 0) throw nb::python_error();
}

std::uint16_t NameCache::miss(Slot& s, PyObject* name) {
  // Only exact str names are cached. Subclasses, and names that fail to encode, get 0, with any
  // error cleared.
  if (!PyUnicode_CheckExact(name)) return 0;
  Py_ssize_t n = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(name, &n);
  if (!utf8) {
    PyErr_Clear();
    return 0;
  }
  const std::uint16_t id = resolve_(std::string_view(utf8, static_cast<std::size_t>(n)));
  // The new name is referenced before the old one is released, so the slot never points at a freed
  // object, even when both are the same string.
  PyObject* old = s.name;
  s.name = Py_NewRef(name);
  s.id = id;
  Py_XDECREF(old);
  return id;
}

}  // namespace engine_py::fast_call
