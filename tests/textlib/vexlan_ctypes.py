"""The conversion exports of libvexlan2.so through ctypes, loaded the way
the program loads the library (absolute path, names), for the Python tests."""
import ctypes


def load(path):
    lib = ctypes.CDLL(path)
    lib.BufToWide.restype = ctypes.c_int32
    lib.BufToWide.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint8]
    lib.WideToBuf.restype = ctypes.c_int32
    lib.WideToBuf.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint8,
                              ctypes.c_char]
    lib.WideToUTF7.restype = ctypes.c_int32
    lib.WideToUTF7.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.c_bool]
    return lib


def to_wide_bytes(lib, data, charset):
    out = ctypes.create_string_buffer(len(data) * 2 + 2)
    n = lib.BufToWide(data, len(data), out, len(out), charset)
    assert n >= 0
    return out.raw[:n]


def to_wide(lib, data, charset):
    return to_wide_bytes(lib, data, charset).decode("utf-16-le", "surrogatepass")


def from_wide(lib, text, charset, size=None):
    src = text.encode("utf-16-le", "surrogatepass")
    size = size if size is not None else len(src) * 4 + 16
    out = ctypes.create_string_buffer(size)
    n = lib.WideToBuf(src, len(src), out, size, charset, b"?")
    assert n >= 0
    return out.raw[:n]


def utf7(lib, text, strict):
    src = text.encode("utf-16-le")
    out = ctypes.create_string_buffer(len(src) * 5 + 16)
    n = lib.WideToUTF7(src, len(src), out, len(out), strict)
    return out.raw[:n]
