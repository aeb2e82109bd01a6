// SPDX-License-Identifier: MIT
// kavro._kavro: libkavro's public API as a CPython extension. Written
// against the full C API: the limited one has no buffer protocol before
// Python 3.11.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <kavro/kavro.h>

// Built with hidden visibility (python/CMakeLists.txt): before Python 3.9,
// PyMODINIT_FUNC does not mark the init function as exported, and the
// interpreter could not find it. This is what 3.9 and later say.
#if PY_VERSION_HEX < 0x03090000 && defined(__GNUC__) && !defined(_WIN32)
#undef PyMODINIT_FUNC
#define PyMODINIT_FUNC extern "C" __attribute__((visibility("default"))) PyObject *
#endif

#include <atomic>
#include <cstring>
#include <new>

namespace {

// Inputs from this size on are converted with the GIL released, so that
// other threads run meanwhile. Releasing and taking it back costs 10-30 ns,
// a few per cent of a call at this size with the fastest kernel, more
// below it (bench/performance.md).
constexpr Py_ssize_t unlocked_from = 65536;

// Results up to this size are made on the stack and copied into a bytes
// object of their exact size: one allocation, no resize.
constexpr size_t stack_room = 1024;

// Calls work exactly once, on this thread. Since n may select the branch without the GIL, work
// must not call the Python API or touch reference counts: callers fetch their raw pointers first
// and build their result objects or exceptions afterwards.
template <class Work>
void run(Py_ssize_t n, Work work) {
    if (n >= unlocked_from) {
        Py_BEGIN_ALLOW_THREADS work();
        Py_END_ALLOW_THREADS
    } else {
        work();
    }
}

// The bytes of an argument: a bytes object's own, a buffer's (copied into C
// order where the buffer is not C-contiguous), or an ASCII str's where
// text is taken.
class Input {
  public:
    // Not copyable: two copies would each release the same view and free the same block.
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    // Also cleans up after an open that failed halfway, for instance when the copy into C order
    // fails with the view already held. PyMem_Free accepts the null of an Input that made no copy.
    // Both calls need the GIL, so an Input must not be destroyed inside run's work.
    ~Input() {
        if (held_) PyBuffer_Release(&view_);
        PyMem_Free(copy_);
    }

    // Sets data and len and returns true, or returns false with a Python exception set. Meant to
    // be called once per Input, as a second call could overwrite a held view. For bytes and str
    // the pointer is borrowed: it stays good only while the caller's argument is alive, which
    // covers the length of a method call.
    bool open(PyObject *obj, bool text) {
        if (PyBytes_CheckExact(obj)) {
            data = PyBytes_AS_STRING(obj);
            len = PyBytes_GET_SIZE(obj);
            return true;
        }
        if (PyUnicode_Check(obj)) {
            if (!text) {
                PyErr_Format(PyExc_TypeError, "a bytes-like object is required, not '%.100s'", Py_TYPE(obj)->tp_name);
                return false;
            }
#if PY_VERSION_HEX < 0x030C0000
            // Before Python 3.12 a str could still be in a legacy form without its final storage;
            // it must be made ready before its kind is tested or its data read.
            if (PyUnicode_READY(obj) < 0) return false;
#endif
            // An ASCII str stores one byte per character, so its storage serves as the text
            // directly and its length in characters is its length in bytes.
            if (!PyUnicode_IS_ASCII(obj)) {
                PyErr_SetString(PyExc_ValueError,
                                "a str to decode must be ASCII: encode it to bytes first (the lenient rules skip "
                                "bytes above 0x7F)");
                return false;
            }
            data = static_cast<const char *>(PyUnicode_DATA(obj));
            len = PyUnicode_GET_LENGTH(obj);
            return true;
        }
        // The simple request asks for one flat run of bytes. held_ is set only once a request has
        // succeeded, so that the destructor never releases a view that was not obtained.
        if (PyObject_GetBuffer(obj, &view_, PyBUF_SIMPLE) == 0) {
            held_ = true;
            data = static_cast<const char *>(view_.buf);
            len = view_.len;
            return true;
        }
        // A buffer that is not C-contiguous refuses the simple request.
        if (!PyErr_ExceptionMatches(PyExc_BufferError)) return false;
        PyErr_Clear();
        // Asks again, now accepting strides and indirect layouts. For memoryview(b"abcdef")[::2]
        // the simple request fails, this one gives a view with len 3, and the copy below holds
        // "ace".
        if (PyObject_GetBuffer(obj, &view_, PyBUF_FULL_RO) < 0) return false;
        held_ = true;
        // Asks for at least one byte, so an empty view is not a zero-sized request and null means
        // only that memory ran out.
        copy_ = PyMem_Malloc(view_.len > 0 ? static_cast<size_t>(view_.len) : 1);
        if (!copy_) {
            PyErr_NoMemory();
            return false;
        }
        if (PyBuffer_ToContiguous(copy_, &view_, view_.len, 'C') < 0) return false;
        data = static_cast<const char *>(copy_);
        len = view_.len;
        return true;
    }

    const char *data = nullptr;
    Py_ssize_t len = 0;

  private:
    Py_buffer view_{};
    bool held_ = false;
    void *copy_ = nullptr;
};

// A writable, C-contiguous buffer to convert into.
class Output {
  public:
    // Not copyable, because the destructor of each copy would release the one view.
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() {
        if (held_) PyBuffer_Release(&view);
    }

    bool open(PyObject *obj) {
        // Asks for a flat buffer that may be written. The refusals that mean "wrong kind of
        // object", BufferError and TypeError, are replaced by one message naming the type; any
        // other exception, such as MemoryError, goes to the caller as raised.
        if (PyObject_GetBuffer(obj, &view, PyBUF_WRITABLE) < 0) {
            if (!PyErr_ExceptionMatches(PyExc_BufferError) && !PyErr_ExceptionMatches(PyExc_TypeError)) return false;
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "out must be a writable, C-contiguous bytes-like object, not '%.100s'",
                         Py_TYPE(obj)->tp_name);
            return false;
        }
        held_ = true;
        return true;
    }

    // Compares half-open ranges, so buffers that merely touch do not overlap: out at [100, 110)
    // and in at [110, 120) give false. Both objects must have been opened.
    bool overlaps(const Input &in) const {
        auto *o = static_cast<const char *>(view.buf);
        return o < in.data + in.len && in.data < o + view.len;
    }

    // Public because the callers take the address and size from it; these mean something only
    // after open has returned true.
    Py_buffer view{};

  private:
    bool held_ = false;
};

// Runs a whole stream through a zeroed, hence new, decoder. The finish call writes straight after
// the chunk's bytes, since an escape still open at the end of the text may yield more. Uses no
// Python API, so it can run without the GIL.
size_t decode_all(const Input &in, unsigned char *out) {
    kavro_decoder d{};
    size_t k = kavro_decode_chunk(&d, in.data, static_cast<size_t>(in.len), out);
    return k + kavro_decode_finish(&d, out + k);
}

// The chunk call writes whole groups and finish the padded rest: for 4 bytes of input, 4
// characters and then 4 more. Like decode_all, it can run without the GIL.
size_t encode_all(const Input &in, char *out) {
    kavro_encoder e{};
    size_t k = kavro_encode_chunk(&e, in.data, static_cast<size_t>(in.len), out);
    return k + kavro_encode_finish(&e, out + k);
}

// A bytes object of what fill writes into room bytes, at its exact size.
template <class Fill>
PyObject *bytes_of(size_t room, Py_ssize_t work, Fill fill) {
    // room bounds what fill may write, while work is the input length by which run decides on the
    // GIL. This branch bypasses run and keeps the GIL.
    if (room <= stack_room) {
        char buf[stack_room];
        size_t k = fill(buf);
        return PyBytes_FromStringAndSize(buf, static_cast<Py_ssize_t>(k));
    }
    // A larger room would turn negative in the cast to the signed size that Python takes.
    if (room > PY_SSIZE_T_MAX) return PyErr_NoMemory();
    // A null source leaves the contents unset. Nothing else refers to the new object yet, which is
    // what allows writing into it, with or without the GIL, and resizing it below. If that resize
    // fails, it frees the object and sets the exception itself, so there is nothing left to
    // release.
    PyObject *out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
    if (!out) return nullptr;
    char *o = PyBytes_AS_STRING(out);
    size_t k = 0;
    run(work, [&] { k = fill(o); });
    // The pages past the result were never touched; shrinking returns them.
    if (k != room && _PyBytes_Resize(&out, static_cast<Py_ssize_t>(k)) < 0) return nullptr;
    return out;
}

// Returns null with the exception set, so that a caller can return its result directly.
PyObject *too_small(Py_ssize_t have, size_t need) {
    PyErr_Format(PyExc_ValueError, "out holds %zd bytes, and the result needs %zu", have, need);
    return nullptr;
}

// Unlike decode, this treats the room as the exact length of the result: 5 bytes make 8
// characters. The object is therefore filled to its end and needs no shrinking, and encode_all's
// count is not used.
PyObject *encode(PyObject *, PyObject *arg) {
    Input in;
    if (!in.open(arg, false)) return nullptr;
    size_t room = kavro_encode_room(static_cast<size_t>(in.len));
    if (room > PY_SSIZE_T_MAX) return PyErr_NoMemory();
    PyObject *out = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
    if (!out) return nullptr;
    char *o = PyBytes_AS_STRING(out);
    run(in.len, [&] { encode_all(in, o); });
    return out;
}

// Skipped characters and escapes make the result's length unknown until the text has been read, so
// bytes_of gets an upper bound and cuts the object to size.
PyObject *decode(PyObject *, PyObject *arg) {
    Input in;
    if (!in.open(arg, true)) return nullptr;
    return bytes_of(kavro_decode_room(static_cast<size_t>(in.len)), in.len,
                    [&](char *o) { return decode_all(in, reinterpret_cast<unsigned char *>(o)); });
}

bool two_args(const char *name, Py_ssize_t nargs) {
    if (nargs == 2) return true;
    PyErr_Format(PyExc_TypeError, "%s() takes exactly 2 arguments (%zd given)", name, nargs);
    return false;
}

PyObject *encode_into(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!two_args("encode_into", nargs)) return nullptr;
    Input in;
    // Both destructors run on every return below, so the error paths need no release calls of
    // their own.
    Output out;
    if (!in.open(args[0], false) || !out.open(args[1])) return nullptr;
    size_t need = kavro_encode_room(static_cast<size_t>(in.len));
    // Tested before anything is converted, so a refused call leaves out as it was.
    if (need > static_cast<size_t>(out.view.len)) return too_small(out.view.len, need);
    auto *o = static_cast<char *>(out.view.buf);
    if (!out.overlaps(in)) {
        run(in.len, [&] { encode_all(in, o); });
    } else {
        // Encoding cannot be done in place: through a copy.
        char *tmp = static_cast<char *>(PyMem_RawMalloc(need > 0 ? need : 1));
        if (!tmp) return PyErr_NoMemory();
        run(in.len, [&] {
            encode_all(in, tmp);
            // The result goes to out only after the whole input has been read. Encoding writes 4
            // characters for every 3 bytes, so writing directly could overtake input not yet read.
            std::memcpy(o, tmp, need);
        });
        PyMem_RawFree(tmp);
    }
    return PyLong_FromSize_t(need);
}

PyObject *decode_into(PyObject *, PyObject *const *args, Py_ssize_t nargs) {
    if (!two_args("decode_into", nargs)) return nullptr;
    Input in;
    Output out;
    if (!in.open(args[0], true) || !out.open(args[1])) return nullptr;
    size_t room = kavro_decode_room(static_cast<size_t>(in.len));
    auto *o = static_cast<unsigned char *>(out.view.buf);
    // Decoding may start at the very address of its text, because the output never overtakes what
    // is still unread. Any other overlap takes the copy below, even where out begins before the
    // text.
    bool same = static_cast<const void *>(o) == static_cast<const void *>(in.data);
    if (room <= static_cast<size_t>(out.view.len) && (same || !out.overlaps(in))) {
        size_t k = 0;
        run(in.len, [&] { k = decode_all(in, o); });
        return PyLong_FromSize_t(k);
    }
    // Too little room for the library to decode into directly, or a partial
    // overlap: the result goes through a copy, and only if it fits.
    auto *tmp = static_cast<unsigned char *>(PyMem_RawMalloc(room));
    if (!tmp) return PyErr_NoMemory();
    size_t k = 0;
    run(in.len, [&] { k = decode_all(in, tmp); });
    // The real length decides here, not the upper bound. 8 plain digits have a bound of 15 bytes
    // but decode to 6, so an out of 6 bytes succeeds through the copy. A result that is too long
    // leaves out untouched, and the error reports the size really needed.
    if (k <= static_cast<size_t>(out.view.len)) std::memcpy(o, tmp, k);
    PyMem_RawFree(tmp);
    if (k > static_cast<size_t>(out.view.len)) return too_small(out.view.len, k);
    return PyLong_FromSize_t(k);
}

PyObject *dump(PyObject *, PyObject *arg) {
    Input in;
    if (!in.open(arg, false)) return nullptr;
    size_t room = kavro_dump_room(static_cast<size_t>(in.len));
    if (room > PY_SSIZE_T_MAX) return PyErr_NoMemory();
    // A maximum character of 127 gives a str with one byte per character, so the formatter can
    // write into its storage directly. That holds because a listing has only ASCII: hex digits,
    // spaces, newlines, and '.' in place of unprintable bytes.
    PyObject *out = PyUnicode_New(static_cast<Py_ssize_t>(room), 127);
    if (!out) return nullptr;
    char *o = static_cast<char *>(PyUnicode_DATA(out));
    size_t k = 0;
    run(in.len, [&] {
        kavro_dump d{};
        k = kavro_dump_format(&d, in.data, static_cast<size_t>(in.len), o);
        // Adds to k, so that the end of the listing follows what the format call wrote.
        k += kavro_dump_finish(&d, o + k);
    });
    if (k != room && PyUnicode_Resize(&out, static_cast<Py_ssize_t>(k)) < 0) return nullptr;
    return out;
}

// Where KAVRO_KERNEL names a kernel that cannot run, the text is "scalar" followed by an
// explanation, not a bare name.
PyObject *kernel(PyObject *, PyObject *) { return PyUnicode_FromString(kavro_kernel()); }

// ---- Streams -----------------------------------------------------------

// Taken while a call works on a stream's state, which it may do with the
// GIL released: a second thread gets an exception instead of a share.
class InUse {
  public:
    // exchange returns the earlier value, so just one of several racing threads sees false and
    // becomes the holder. The others do not wait: they get the exception, and the caller must test
    // the object before touching the state. Acquire pairs with the release store in the
    // destructor, so a new holder sees all that the last one wrote.
    InUse(std::atomic<bool> &busy, PyObject *self) : busy_(busy) {
        held_ = !busy_.exchange(true, std::memory_order_acquire);
        if (!held_) PyErr_Format(PyExc_RuntimeError, "this %.100s is in use by another thread", Py_TYPE(self)->tp_name);
    }
    InUse(const InUse &) = delete;
    InUse &operator=(const InUse &) = delete;
    ~InUse() {
        // Only the holder clears the flag; a refused InUse must leave it set for the thread still
        // at work.
        if (held_) busy_.store(false, std::memory_order_release);
    }
    explicit operator bool() const { return held_; }

  private:
    std::atomic<bool> &busy_;
    bool held_;
};

struct Encoder {
    // The object header has to come first, since the methods cast between PyObject * and this
    // struct. state is to be touched only while an InUse holds busy.
    PyObject_HEAD std::atomic<bool> busy;
    kavro_encoder state;
};

struct Decoder {
    PyObject_HEAD std::atomic<bool> busy;
    kavro_decoder state;
};

// Shared by both stream types. kwargs is null when no keywords were passed, so it is tested before
// its size is read.
template <class T>
PyObject *stream_new(PyTypeObject *type, PyObject *args, PyObject *kwargs) {
    if (PyTuple_GET_SIZE(args) != 0 || (kwargs && PyDict_GET_SIZE(kwargs) != 0)) {
        PyErr_Format(PyExc_TypeError, "%.100s() takes no arguments", type->tp_name);
        return nullptr;
    }
    // Zero-filled: a zeroed state is a new stream's, and the flag is clear.
    PyObject *self = type->tp_alloc(type, 0);
    // tp_alloc runs no C++ constructors, so the atomic is constructed in place before its first
    // use.
    if (self) new (&reinterpret_cast<T *>(self)->busy) std::atomic<bool>(false);
    return self;
}

// An instance of a type made by PyType_FromSpec owns a reference to that type. The type is read
// before the object is freed and released after it, because tp_free is reached through the type.
void stream_dealloc(PyObject *self) {
    PyTypeObject *type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject *encoder_update(PyObject *self, PyObject *arg) {
    auto *s = reinterpret_cast<Encoder *>(self);
    Input in;
    // The argument is opened before the flag is taken, so a rejected one leaves the stream
    // unchanged. On return, use is destroyed first: the flag clears before the input's buffer is
    // released.
    if (!in.open(arg, false)) return nullptr;
    InUse use(s->busy, self);
    if (!use) return nullptr;
    // Room for this piece alone is enough despite bytes held from earlier ones. Pieces of 2 and
    // then 4 bytes return nothing and then 8 characters, which is also the room for 4 bytes.
    return bytes_of(kavro_encode_room(static_cast<size_t>(in.len)), in.len,
                    [&](char *o) { return kavro_encode_chunk(&s->state, in.data, static_cast<size_t>(in.len), o); });
}

PyObject *encoder_finish(PyObject *self, PyObject *) {
    auto *s = reinterpret_cast<Encoder *>(self);
    InUse use(s->busy, self);
    if (!use) return nullptr;
    // A fixed buffer suffices, as at most one partial group is still held between calls.
    char buf[KAVRO_ENCODE_FINISH_ROOM];
    size_t k = kavro_encode_finish(&s->state, buf);
    return PyBytes_FromStringAndSize(buf, static_cast<Py_ssize_t>(k));
}

PyObject *decoder_update(PyObject *self, PyObject *arg) {
    auto *s = reinterpret_cast<Decoder *>(self);
    Input in;
    if (!in.open(arg, true)) return nullptr;
    InUse use(s->busy, self);
    if (!use) return nullptr;
    // The state changes inside the callback, for a long piece with the GIL released; the flag held
    // by use keeps other threads out meanwhile.
    return bytes_of(kavro_decode_room(static_cast<size_t>(in.len)), in.len, [&](char *o) {
        return kavro_decode_chunk(&s->state, in.data, static_cast<size_t>(in.len),
                                  reinterpret_cast<unsigned char *>(o));
    });
}

PyObject *decoder_finish(PyObject *self, PyObject *) {
    auto *s = reinterpret_cast<Decoder *>(self);
    InUse use(s->busy, self);
    if (!use) return nullptr;
    unsigned char buf[KAVRO_DECODE_FINISH_ROOM];
    size_t k = kavro_decode_finish(&s->state, buf);
    return PyBytes_FromStringAndSize(reinterpret_cast<char *>(buf), static_cast<Py_ssize_t>(k));
}

PyObject *decoder_ended(PyObject *self, void *) {
    auto *s = reinterpret_cast<Decoder *>(self);
    // Even this read takes the flag, as another thread may be changing the state without the GIL.
    // Reading the attribute can therefore raise RuntimeError.
    InUse use(s->busy, self);
    if (!use) return nullptr;
    return PyBool_FromLong(kavro_decode_ended(&s->state));
}

// In the doc strings here and below, CPython takes the text up to the "--" line as the signature
// shown by inspect. The entry of nulls ends the table.
PyMethodDef encoder_methods[] = {
    {"update", encoder_update, METH_O,
     "update($self, data, /)\n--\n\nEncodes the next piece of the stream: the whole groups of three bytes "
     "that it completes."},
    {"finish", encoder_finish, METH_NOARGS,
     "finish($self)\n--\n\nEncodes the last partial group with its padding and starts a new stream."},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef decoder_methods[] = {
    {"update", decoder_update, METH_O,
     "update($self, data, /)\n--\n\nDecodes the next piece of the stream's text (bytes-like or ASCII str)."},
    {"finish", decoder_finish, METH_NOARGS,
     "finish($self)\n--\n\nSettles a percent escape still open at the end of the text and starts a new "
     "stream."},
    {nullptr, nullptr, 0, nullptr}};

// The null after the getter means no setter, so the attribute is read-only.
PyGetSetDef decoder_getset[] = {{"ended", decoder_ended, nullptr,
                                 "Whether an end mark has been read: no further text can change the result.", nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot encoder_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(stream_new<Encoder>)},
    {Py_tp_dealloc, reinterpret_cast<void *>(stream_dealloc)},
    {Py_tp_methods, encoder_methods},
    {Py_tp_doc, const_cast<char *>("Encoder()\n--\n\nEncodes a stream a piece at a time: the pieces' results, "
                                   "then finish(), give the bytes of encode() on the whole.")},
    {0, nullptr}};

PyType_Slot decoder_slots[] = {
    {Py_tp_new, reinterpret_cast<void *>(stream_new<Decoder>)},
    {Py_tp_dealloc, reinterpret_cast<void *>(stream_dealloc)},
    {Py_tp_methods, decoder_methods},
    {Py_tp_getset, decoder_getset},
    {Py_tp_doc, const_cast<char *>("Decoder()\n--\n\nDecodes a stream a piece at a time, split anywhere: the "
                                   "pieces' results, then finish(), give the bytes of decode() on the whole.")},
    {0, nullptr}};

// The size given here is what tp_alloc zero-fills for each object. Without the base-type flag,
// Python code cannot subclass these types. The part of the name before the dot becomes the type's
// __module__.
PyType_Spec encoder_spec = {"kavro.Encoder", sizeof(Encoder), 0, Py_TPFLAGS_DEFAULT, encoder_slots};
PyType_Spec decoder_spec = {"kavro.Decoder", sizeof(Decoder), 0, Py_TPFLAGS_DEFAULT, decoder_slots};

// The METH flag tells the interpreter how to call each function, so the two must change together.
// METH_FASTCALL passes an array and a count, a signature that PyCFunction does not have, hence the
// casts; two_args then checks the count.
PyMethodDef functions[] = {
    {"encode", encode, METH_O,
     "encode(data, /)\n--\n\nEncodes a bytes-like object to standard base64 (RFC 4648, \"=\" "
     "padding), as one unbroken text."},
    {"decode", decode, METH_O,
     "decode(data, /)\n--\n\nDecodes base64 text (bytes-like or ASCII str) by kavro's lenient rules; "
     "never rejects it."},
    {"encode_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode_into)), METH_FASTCALL,
     "encode_into(data, out, /)\n--\n\nEncodes data into the writable buffer out and returns the "
     "number of characters written. ValueError, with nothing written, where out is too small."},
    {"decode_into", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode_into)), METH_FASTCALL,
     "decode_into(data, out, /)\n--\n\nDecodes data into the writable buffer out and returns the "
     "number of bytes written. ValueError, with nothing written, where the result does not fit; with "
     "len(data) // 4 * 3 + 9 bytes of room it is decoded straight into out, else through a copy."},
    {"dump", dump, METH_O,
     "dump(data, /)\n--\n\nThe hex listing of a bytes-like object: lines of 16 bytes, in hexadecimal "
     "and as characters."},
    {"kernel", kernel, METH_NOARGS,
     "kernel()\n--\n\nThe name of the vector kernel chosen for this CPU (or forced by KAVRO_KERNEL)."},
    {nullptr, nullptr, 0, nullptr}};

// A size of -1 means that the module keeps no per-module state and does not support being set up
// separately in sub-interpreters.
PyModuleDef module = {PyModuleDef_HEAD_INIT,
                      "kavro._kavro",
                      "libkavro's codec: see the kavro package.",
                      -1,
                      functions,
                      nullptr,
                      nullptr,
                      nullptr,
                      nullptr};

// PyType_FromSpec returns a reference that this function owns until the module takes it over. On
// false an exception is set, and the caller still owns m.
bool add_type(PyObject *m, const char *name, PyType_Spec *spec) {
    PyObject *type = PyType_FromSpec(spec);
    if (!type) return false;
    // PyModule_AddObject takes the reference only when it succeeds.
    if (PyModule_AddObject(m, name, type) < 0) {
        Py_DECREF(type);
        return false;
    }
    return true;
}

}  // namespace

// The name must be PyInit_ plus the module's last name, _kavro, for the import to find it. The
// steps stop at the first failure; dropping m then also drops the types already added to it.
PyMODINIT_FUNC PyInit__kavro() {
    PyObject *m = PyModule_Create(&module);
    if (!m) return nullptr;
    if (!add_type(m, "Encoder", &encoder_spec) || !add_type(m, "Decoder", &decoder_spec) ||
        PyModule_AddStringConstant(m, "__version__", kavro_version()) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
