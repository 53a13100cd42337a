"""A reader of DER, the encoding of signatures and certificates: enough to
walk a signature to the parts the release checks."""


class DerError(Exception):
    pass


class Element:
    """One DER element: its tag byte, its body, and its whole encoding."""

    def __init__(self, data, start):
        if start + 2 > len(data):
            raise DerError("the data ends inside an element's header")
        self.tag = data[start]
        if self.tag & 0x1F == 0x1F:
            raise DerError(f"a tag number above 30 at offset {start}")
        length, offset = data[start + 1], start + 2
        if length == 0x80:
            raise DerError(f"an indefinite length at offset {start}, which DER does not allow")
        if length > 0x80:
            count = length & 0x7F
            if count > 4 or offset + count > len(data):
                raise DerError(f"a length of {count} bytes at offset {start}")
            length = int.from_bytes(data[offset:offset + count], "big")
            offset += count
        if offset + length > len(data):
            raise DerError(f"an element at offset {start} runs past the end of its data")
        self.start, self.body_start, self.end = start, offset, offset + length
        self._data = data

    @property
    def body(self):
        return self._data[self.body_start:self.end]

    @property
    def encoding(self):
        return self._data[self.start:self.end]

    @property
    def constructed(self):
        return bool(self.tag & 0x20)

    def children(self):
        if not self.constructed:
            raise DerError(f"the element at offset {self.start} (tag 0x{self.tag:02x}) holds no elements")
        found, offset = [], self.body_start
        while offset < self.end:
            child = Element(self._data[:self.end], offset)
            found.append(child)
            offset = child.end
        return found

    def oid(self):
        if self.tag != OID:
            raise DerError(f"the element at offset {self.start} (tag 0x{self.tag:02x}) is no object identifier")
        return decode_oid(self.body)


def parse(data):
    """The one element that DATA begins with (padding after it is allowed)."""
    return Element(bytes(data), 0)


def decode_oid(body):
    numbers, value = [], 0
    for byte in body:
        value = (value << 7) | (byte & 0x7F)
        if not byte & 0x80:
            numbers.append(value)
            value = 0
    if not numbers:
        raise DerError("an empty object identifier")
    first = min(numbers[0] // 40, 2)
    return ".".join(str(number) for number in [first, numbers[0] - 40 * first, *numbers[1:]])


INTEGER, OCTET_STRING, OID, SET = 0x02, 0x04, 0x06, 0x31


def context(number):
    """The tag byte of a constructed [NUMBER]."""
    return 0xA0 | number
