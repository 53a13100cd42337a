"""A PKCS#11 module, called through ctypes: enough to find a token and a key,
read what is public about them, and present a PIN once. Every call goes
through the module's function list (C_GetFunctionList), as the standard
asks; a module need not export anything else."""
import ctypes

ULONG = ctypes.c_ulong

OK = 0x0
PIN_INCORRECT, PIN_INVALID, PIN_LEN_RANGE, PIN_EXPIRED, PIN_LOCKED = 0xA0, 0xA1, 0xA2, 0xA3, 0xA4
USER_ALREADY_LOGGED_IN = 0x100
ALREADY_INITIALIZED = 0x191
RETURN_NAMES = {
    0x5: "CKR_GENERAL_ERROR", 0x6: "CKR_FUNCTION_FAILED", 0x7: "CKR_ARGUMENTS_BAD", 0x30: "CKR_DEVICE_ERROR",
    0x31: "CKR_DEVICE_MEMORY", 0x32: "CKR_DEVICE_REMOVED", 0xB3: "CKR_SESSION_HANDLE_INVALID",
    0xE0: "CKR_TOKEN_NOT_PRESENT", 0xE1: "CKR_TOKEN_NOT_RECOGNIZED", 0x102: "CKR_USER_PIN_NOT_INITIALIZED",
    PIN_INCORRECT: "CKR_PIN_INCORRECT", PIN_INVALID: "CKR_PIN_INVALID", PIN_LEN_RANGE: "CKR_PIN_LEN_RANGE",
    PIN_EXPIRED: "CKR_PIN_EXPIRED", PIN_LOCKED: "CKR_PIN_LOCKED",
}

# Token flags.
TOKEN_INITIALIZED = 0x400
USER_PIN_LOCKED = 0x40000
# Session flags and the user.
SERIAL_SESSION = 0x4
USER = 1
# Object classes, key types and attributes.
CERTIFICATE, PUBLIC_KEY, PRIVATE_KEY = 1, 2, 3
RSA, EC = 0x0, 0x3
CLASS, LABEL, VALUE, KEY_TYPE, ID = 0x0, 0x3, 0x11, 0x100, 0x102
MODULUS, PUBLIC_EXPONENT, EC_PARAMS, EC_POINT = 0x120, 0x122, 0x180, 0x181
UNAVAILABLE = ULONG(-1).value


class Version(ctypes.Structure):
    _fields_ = [("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte)]


class TokenInfo(ctypes.Structure):
    _fields_ = [("label", ctypes.c_char * 32), ("manufacturer", ctypes.c_char * 32), ("model", ctypes.c_char * 16),
                ("serial", ctypes.c_char * 16), ("flags", ULONG), ("max_sessions", ULONG), ("sessions", ULONG),
                ("max_rw_sessions", ULONG), ("rw_sessions", ULONG), ("max_pin", ULONG), ("min_pin", ULONG),
                ("public_memory", ULONG), ("free_public_memory", ULONG), ("private_memory", ULONG),
                ("free_private_memory", ULONG), ("hardware", Version), ("firmware", Version),
                ("time", ctypes.c_char * 16)]


class Attribute(ctypes.Structure):
    _fields_ = [("type", ULONG), ("value", ctypes.c_void_p), ("length", ULONG)]


# The function list's entries in the standard's order, up to the last one
# used here.
_ENTRIES = ("Initialize", "Finalize", "GetInfo", "GetFunctionList", "GetSlotList", "GetSlotInfo", "GetTokenInfo",
            "GetMechanismList", "GetMechanismInfo", "InitToken", "InitPIN", "SetPIN", "OpenSession",
            "CloseSession", "CloseAllSessions", "GetSessionInfo", "GetOperationState", "SetOperationState",
            "Login", "Logout", "CreateObject", "CopyObject", "DestroyObject", "GetObjectSize",
            "GetAttributeValue", "SetAttributeValue", "FindObjectsInit", "FindObjects", "FindObjectsFinal")


class _FunctionList(ctypes.Structure):
    _fields_ = [("version", Version)] + [(name, ctypes.c_void_p) for name in _ENTRIES]


_P = ctypes.POINTER
_SIGNATURES = {
    "Initialize": (ctypes.c_void_p,),
    "Finalize": (ctypes.c_void_p,),
    "GetSlotList": (ctypes.c_ubyte, _P(ULONG), _P(ULONG)),
    "GetTokenInfo": (ULONG, _P(TokenInfo)),
    "OpenSession": (ULONG, ULONG, ctypes.c_void_p, ctypes.c_void_p, _P(ULONG)),
    "CloseSession": (ULONG,),
    "Login": (ULONG, ULONG, ctypes.c_char_p, ULONG),
    "Logout": (ULONG,),
    "GetAttributeValue": (ULONG, ULONG, _P(Attribute), ULONG),
    "FindObjectsInit": (ULONG, _P(Attribute), ULONG),
    "FindObjects": (ULONG, _P(ULONG), ULONG, _P(ULONG)),
    "FindObjectsFinal": (ULONG,),
}


class ModuleError(Exception):
    """The file is no PKCS#11 library that can be loaded."""


class CallError(Exception):
    def __init__(self, function, code):
        super().__init__(f"C_{function} returned {return_name(code)}")
        self.function, self.code = function, code


def return_name(code):
    return RETURN_NAMES.get(code, f"0x{code:08X}")


def text(field):
    """A token's fixed-width text field, without its padding."""
    return field.decode("utf-8", errors="replace").rstrip(" \0")


class Module:
    """The loaded and initialised module; finalised when the block ends."""

    def __init__(self, path):
        try:
            library = ctypes.CDLL(path)
        except OSError as error:
            raise ModuleError(f"it cannot be loaded: {error}")
        try:
            get_function_list = library.C_GetFunctionList
        except AttributeError:
            raise ModuleError("it has no C_GetFunctionList, so it is no PKCS#11 library")
        get_function_list.restype = ULONG
        get_function_list.argtypes = (_P(_P(_FunctionList)),)
        functions = _P(_FunctionList)()
        code = get_function_list(ctypes.byref(functions))
        if code != OK or not functions:
            raise ModuleError(f"its C_GetFunctionList returned {return_name(code)}")
        self._library, self._functions = library, {}
        for name, arguments in _SIGNATURES.items():
            address = getattr(functions.contents, name)
            if not address:
                raise ModuleError(f"its function list has no C_{name}")
            self._functions[name] = ctypes.CFUNCTYPE(ULONG, *arguments)(address)
        self._initialised = False

    def call(self, name, *arguments, allowed=(OK,)):
        """Calls C_NAME; a code outside ALLOWED (None: any) is a CallError."""
        code = self._functions[name](*arguments)
        if allowed is not None and code not in allowed:
            raise CallError(name, code)
        return code

    def __enter__(self):
        # Another user of the module in this process may have initialised it.
        code = self.call("Initialize", None, allowed=(OK, ALREADY_INITIALIZED))
        self._initialised = code == OK
        return self

    def __exit__(self, *exception):
        if self._initialised:
            self._functions["Finalize"](None)

    def tokens(self):
        """(slot, TokenInfo) of each slot that holds an initialised token."""
        count = ULONG()
        self.call("GetSlotList", 1, None, ctypes.byref(count))
        slots = (ULONG * max(count.value, 1))()
        self.call("GetSlotList", 1, slots, ctypes.byref(count))
        found = []
        for slot in slots[:count.value]:
            info = TokenInfo()
            self.call("GetTokenInfo", slot, ctypes.byref(info))
            if info.flags & TOKEN_INITIALIZED:
                found.append((slot, info))
        return found

    def session(self, slot):
        return Session(self, slot)


class Session:
    """A read-only session on a token; logged out and closed when the block
    ends."""

    def __init__(self, module, slot):
        self._module, self._slot = module, slot
        self._handle, self._logged_in = ULONG(), False

    def __enter__(self):
        self._module.call("OpenSession", self._slot, SERIAL_SESSION, None, None, ctypes.byref(self._handle))
        return self

    def __exit__(self, *exception):
        if self._logged_in:
            self._module.call("Logout", self._handle, allowed=None)
        self._module.call("CloseSession", self._handle, allowed=None)

    def login(self, pin):
        """Presents PIN (bytes) to the token once. Gives the module's return
        code: OK, or the reason it refused."""
        code = self._module.call("Login", self._handle, USER, pin, len(pin),
                                 allowed=None)
        if code in (OK, USER_ALREADY_LOGGED_IN):
            self._logged_in = code == OK
            return OK
        return code

    def find(self, template):
        """The handles of the objects that hold every (attribute, bytes) of
        TEMPLATE."""
        values = [ctypes.create_string_buffer(value, len(value)) for _, value in template]
        attributes = (Attribute * max(len(template), 1))()
        for attribute, (kind, value), buffer in zip(attributes, template, values):
            attribute.type, attribute.value, attribute.length = kind, ctypes.cast(buffer, ctypes.c_void_p), len(value)
        self._module.call("FindObjectsInit", self._handle, attributes, len(template))
        found = []
        try:
            batch, count = (ULONG * 16)(), ULONG()
            while True:
                self._module.call("FindObjects", self._handle, batch, 16, ctypes.byref(count))
                if count.value == 0:
                    break
                found.extend(batch[:count.value])
        finally:
            self._module.call("FindObjectsFinal", self._handle, allowed=None)
        return found

    def attribute(self, handle, kind):
        """The bytes of one attribute, or None when the object has none or
        keeps it secret."""
        attribute = Attribute(kind, None, 0)
        self._module.call("GetAttributeValue", self._handle, handle, ctypes.byref(attribute), 1,
                          allowed=None)
        if attribute.length in (0, UNAVAILABLE):
            return None if attribute.length == UNAVAILABLE else b""
        buffer = ctypes.create_string_buffer(attribute.length)
        attribute.value = ctypes.cast(buffer, ctypes.c_void_p)
        if self._module.call("GetAttributeValue", self._handle, handle, ctypes.byref(attribute), 1,
                             allowed=None) != OK:
            return None
        return buffer.raw[:attribute.length]


def ulong(value):
    """An attribute's value as the module keeps a CK_ULONG."""
    return bytes(ULONG(value))


def as_ulong(data):
    return ULONG.from_buffer_copy(data).value if data is not None and len(data) == ctypes.sizeof(ULONG) else None
