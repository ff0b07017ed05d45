/*
 * Exposes the Python `CursorImage`, which checks pixel bytes, size and hotspot, registers them
 * with the platform cursor registry and keeps the returned registration alive inside the object.
 * Construction first turns each argument into a plain C++ value, and the first one that fails
 * raises a Python error through `bad` or `value_error`. Only then is `register_image` called. The
 * properties and `__repr__` read the figures back from the registry by id instead of storing them.
 * Equality and hashing also use only the id, so two objects holding one id compare equal and hash
 * alike.
 */
#include "engine_py/common/args.h"
#include "engine_py/objects/cursor_image.h"

#include <nanobind/stl/string.h>

#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "engine_platform/cursors.h"
#include "engine_py/common/error.h"

namespace nb = nanobind;
namespace cursors = engine_platform::cursors;

namespace engine_py {
namespace {

constexpr const char* kDoc =
    "CursorImage(rgba, width, height, hotspot=(0, 0))\n\n"
    "A custom mouse cursor made from pixels:\n"
    "    node.set(cursor=CursorImage(rgba, 32, 32, hotspot=(4, 4)))\n\n"
    "`rgba` is straight-alpha RGBA8, `width * height * 4` bytes; each side is 1 to 256\n"
    "pixels. `hotspot` is the pixel that is the pointer's position. The same image made\n"
    "twice is one cursor. The image is in device pixels and is not scaled for a\n"
    "high-density display. The OS cursor is made when App.run() first runs the loop, which\n"
    "`ready` reports; the default shape shows until then.";

// Rotates left by b bits. Callers pass only 13, 16, 17, 21 and 32, so the shift `64 - b` never
// reaches 64.
std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round that mixes the four state words by add, rotate and xor in a fixed order.
// `cursor_image_hash` runs it once for each of its two blocks and then three more times to finish.
void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

using args::bad;

// Converts a Python int to uint32 without Python's implicit conversions. A non-int such as a float
// is refused before any conversion. A negative or over-64-bit value sets an error that is reported
// through `bad`. Anything above 0xFFFFFFFF, for example 2**32, is also refused.
std::uint32_t u32_arg(nb::handle obj, const char* name) {
  constexpr const char* what = "a non-negative int that fits in 32 bits";
  if (!PyLong_Check(obj.ptr())) bad(name, what, obj);
  unsigned long long v = PyLong_AsUnsignedLongLong(obj.ptr());
  // `PyLong_AsUnsignedLongLong` reports failure only through the error indicator, so it must be
  // checked before v is used. Clearing it lets `bad` raise its own message in place of the
  // OverflowError.
  if (PyErr_Occurred()) {
    PyErr_Clear();
    bad(name, what, obj);
  }
  if (v > 0xFFFFFFFFull) bad(name, what, obj);
  return static_cast<std::uint32_t>(v);
}

// Copies the buffer into an owned vector so the pixels outlive the Python object's buffer. A str
// gets the bytes-like message, and a non-contiguous view such as a strided memoryview fails the
// `PyBUF_CONTIG_RO` request.
std::vector<std::uint8_t> bytes_arg(nb::handle obj, const char* name) {
  if (PyUnicode_Check(obj.ptr()) || !PyObject_CheckBuffer(obj.ptr()))
    bad(name, "a bytes-like object", obj);
  Py_buffer view;
  if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_CONTIG_RO) != 0) {
    PyErr_Clear();
    bad(name, "a contiguous bytes-like object", obj);
  }
  const auto* p = static_cast<const std::uint8_t*>(view.buf);
  std::vector<std::uint8_t> out(p, p + view.len);
  // The view is released once its bytes are copied, so `view.buf` must not be read after this.
  PyBuffer_Release(&view);
  return out;
}

// Reads the registry's record for id. An id the registry does not know yields a
// default-constructed Info, so size, hotspot and repr show its default figures instead of raising.
const cursors::Info info_of(std::uint64_t id) {
  return cursors::info(id).value_or(cursors::Info{});
}

}  // namespace

// Returns the C++ object inside obj, or null when obj is not a `CursorImage`. `__eq__` and
// `__ne__` turn the null into NotImplemented.
const PyCursorImage* PyCursorImage::extract(nb::handle obj) {
  if (!nb::isinstance<PyCursorImage>(obj)) return nullptr;
  return nb::inst_ptr<PyCursorImage>(obj);
}

std::int64_t cursor_image_hash(std::uint64_t id) {
  std::uint64_t v0 = 0x736f6d6570736575ull, v1 = 0x646f72616e646f6dull, v2 = 0x6c7967656e657261ull,
                v3 = 0x7465646279746573ull;
  // One full 8-byte block (the id, little-endian), then the final block holding the length.
  v3 ^= id;
  sip_round(v0, v1, v2, v3);
  v0 ^= id;
  // The message length 8 sits in the top byte of the last block as `8 << 56`. No bytes are left
  // over, so its lower seven bytes stay zero.
  const std::uint64_t last = std::uint64_t{8} << 56;
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  // Marks the start of finalisation before the three closing rounds.
  v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  const std::uint64_t h = v0 ^ v1 ^ v2 ^ v3;
  std::int64_t s;
  // memcpy reinterprets the bits as signed without a value conversion, so hashes above INT64_MAX
  // come out negative.
  std::memcpy(&s, &h, sizeof s);
  // Python reserves -1 as the error return of a hash function, so -1 becomes -2. Every other value
  // passes through unchanged.
  return s == -1 ? -2 : s;
}

namespace {

// Checks the arguments in the order rgba, width, height, hotspot, so the first bad one raises.
// self is raw storage from nanobind and only becomes a live object at the placement new at the
// end.
void cursor_image_init(PyCursorImage* self, nb::handle rgba_obj, nb::handle w_obj, nb::handle h_obj,
                       nb::handle hotspot_obj) {
  std::vector<std::uint8_t> rgba = bytes_arg(rgba_obj, "rgba");
  const std::uint32_t width = u32_arg(w_obj, "width");
  const std::uint32_t height = u32_arg(h_obj, "height");
  // Only a tuple or a list of exactly two items is accepted. Another sequence, such as `range(2)`,
  // is refused even though it has two items.
  if (!(PyTuple_Check(hotspot_obj.ptr()) || PyList_Check(hotspot_obj.ptr())) ||
      PySequence_Size(hotspot_obj.ptr()) != 2)
    bad("hotspot", "a pair of ints", hotspot_obj);
  // `PySequence_GetItem` returns a new reference, hence steal. A null result keeps its Python
  // error, which the next check raises.
  nb::object hx_obj = nb::steal(PySequence_GetItem(hotspot_obj.ptr(), 0));
  nb::object hy_obj = nb::steal(PySequence_GetItem(hotspot_obj.ptr(), 1));
  if (!hx_obj.is_valid() || !hy_obj.is_valid()) throw nb::python_error();
  const std::uint32_t hx = u32_arg(hx_obj, "hotspot");
  const std::uint32_t hy = u32_arg(hy_obj, "hotspot");
  const std::pair<std::uint32_t, const char*> sides[] = {
      {width, "width"}, {height, "height"}, {hx, "hotspot x"}, {hy, "hotspot y"}};
  // Each figure is compared against 0xFFFF here. A zero width or height is not refused by this
  // loop.
  for (const auto& [v, what] : sides)
    if (v > 0xFFFF)
      throw value_error(std::string("a cursor image's ") + what + " must be 1 to 256 pixels");
  // `register_image` takes the pixels by move and returns either an error string or an ImageRef.
  // The ref becomes the object's `keep`, holding the registration while the Python object lives.
  auto r = cursors::register_image(std::move(rgba), width, height, hx, hy);
  if (auto* err = std::get_if<std::string>(&r)) throw value_error(*err);
  auto& ref = std::get<cursors::ImageRef>(r);
  new (self) PyCursorImage{ref->id, ref};
}

}  // namespace

void bind_cursor_image(nb::module_& m) {
  nb::class_<PyCursorImage> cls(m, "CursorImage", kDoc);
  // Every parameter accepts None at the binding layer, so the converters above, not nanobind,
  // produce the error message. hotspot defaults to (0, 0).
  cls.def("__init__", cursor_image_init, nb::arg("rgba").none(), nb::arg("width").none(),
          nb::arg("height").none(), nb::arg("hotspot").none() = nb::make_tuple(0, 0));
  cls.def_prop_ro(
      "size",
      [](const PyCursorImage& c) {
        auto i = info_of(c.id);
        return nb::make_tuple(int(i.width), int(i.height));
      },
      "(width, height) in pixels.");
  cls.def_prop_ro(
      "hotspot",
      [](const PyCursorImage& c) {
        auto i = info_of(c.id);
        return nb::make_tuple(int(i.hotspot_x), int(i.hotspot_y));
      },
      "The (x, y) pixel that is the pointer's position.");
  cls.def_prop_ro(
      "ready", [](const PyCursorImage& c) { return cursors::is_ready(c.id); },
      "Whether the OS cursor has been made (when App.run() first runs the loop).");
  cls.def("__repr__", [](const PyCursorImage& c) {
    auto i = info_of(c.id);
    return "CursorImage(" + std::to_string(i.width) + "x" + std::to_string(i.height) +
           ", hotspot=(" + std::to_string(i.hotspot_x) + ", " + std::to_string(i.hotspot_y) + "))";
  });
  // Compares registry ids only; no pixels are compared here.
  cls.def("__eq__", [](const PyCursorImage& a, nb::handle b) -> nb::object {
    const PyCursorImage* o = PyCursorImage::extract(b);
    if (!o) return nb::borrow(Py_NotImplemented);
    return nb::bool_(a.id == o->id);
  });
  cls.def("__ne__", [](const PyCursorImage& a, nb::handle b) -> nb::object {
    const PyCursorImage* o = PyCursorImage::extract(b);
    if (!o) return nb::borrow(Py_NotImplemented);
    return nb::bool_(a.id != o->id);
  });
  // Each ordering operator returns NotImplemented from both sides, so Python raises TypeError for
  // `<`, `<=`, `>` and `>=` between cursor images.
  for (const char* op : {"__lt__", "__le__", "__gt__", "__ge__"})
    cls.def(op, [](nb::handle, nb::handle) { return nb::borrow(Py_NotImplemented); });
  // The hash comes from the id alone, matching `__eq__`, so equal images are one key in a dict or
  // a set.
  cls.def("__hash__", [](const PyCursorImage& c) { return cursor_image_hash(c.id); });
}

}  // namespace engine_py
