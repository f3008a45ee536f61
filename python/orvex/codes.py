"""The library's named results, flag bits and attribute bits, as the C header names them without
their ORVEX_ prefix (ORVEX_COMPRESS_CANNOT_SHRINK is codes.COMPRESS_CANNOT_SHRINK), and the named
results of the handle interface as codes.Result. The .code of an OrvexError is one of the results
of the export it names."""

import enum

DONE = 0

COMPRESS_NOTHING_DONE = 0
COMPRESS_NO_MEMORY = -1
COMPRESS_CANNOT_SHRINK = -2
COMPRESS_CODEC_FAILED = -3

UNCOMPRESS_NOT_RESTORED = 0
UNCOMPRESS_NO_MEMORY = -1
UNCOMPRESS_STREAM_ENDS = -2
UNCOMPRESS_INVALID = -3
UNCOMPRESS_TRAILING_BYTES = -4

FLAG_COMPRESSED = 1
FLAG_PASSWORD = 2
FLAG_DELETED = 4
FLAG_UTF8_NAME = 8

ATTR_READONLY = 0x01
ATTR_ARCHIVE = 0x20

ADD_PACKED = 1
ADD_STORED = 2
ADD_NO_MEMORY = -1
ADD_CANNOT_READ = -2
ADD_FAILED = -3

ADD_STARTING = 0
CALLBACK_GO_ON = 0
CALLBACK_STOP = 1

OPEN_FAILED = 0
CLOSE_DONE = 1
CLOSE_FAILED = 0
FIND_VALID = 1
FIND_NONE = 0
NAME_LENGTH_MAX = 4 << 20  # the longest name field, its LF included: a stored name is shorter
INFO_FILLED = 1
INFO_NONE = 0
CRC_NONE = 0
DELETE_MARKED = 1
DELETE_REFUSED = 0

ADDFILES_STOPPED = -1

EXTRACT_DONE = 1
EXTRACT_NOTHING_DONE = 0
EXTRACT_NO_MEMORY = -1
EXTRACT_PAYLOAD_CUT = -2
EXTRACT_FAILED = -3


class Result(enum.IntEnum):
    """The named results of the handle interface (orvex/orvex_archive.h's orvex_result, without
    its ORVEX_ prefix): the .code of an OrvexError that a handle function returned."""

    OK = 0
    END = 1
    NOT_FOUND = -1
    NOT_AN_ARCHIVE = -2
    DAMAGED = -3
    IN_USE = -4
    BAD_PASSWORD = -5
    CRC_MISMATCH = -6
    UNSAFE_NAME = -7
    EXISTS = -8
    TOO_LARGE = -9
    NO_MEMORY = -10
    IO = -11
    STOPPED = -12
    INVALID_ARGUMENT = -13
    READ_ONLY = -14
    NAME_REFUSED = -15
    TOO_SMALL = -16
    UNCHANGED = 2
