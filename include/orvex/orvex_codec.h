/* orvex/orvex_codec.h: packed buffers with their options given per call, in all three libraries
 * (libOrvex.so, libOrvex_U.so, libOrvex_Packer_U.so), C99 and C++.
 *
 * Beside Orvex_DLL_Compress and Orvex_DLL_UnCompress of orvex.h, which read the one set of codec
 * options that Orvex_DLL_SetOptions keeps for the process, these calls take their options as an
 * argument:
 *   - no call reads or writes the process-wide options or any other setting that one call could
 *     leave for the next, so hosts on several threads call them at the same time without a
 *     lock, each with options of its own;
 *   - orvex_compress makes the same packed bytes as Orvex_DLL_Compress with the same options,
 *     and orvex_uncompress restores them as strictly as Orvex_DLL_UnCompress;
 *   - every function returns an orvex_result, ORVEX_OK (0) or a named result, with
 *     orvex_result_text for its words;
 *   - a password is a NUL-terminated string of bytes (NULL or "" is none), keyed as the flat calls
 *     of the same library key it: libOrvex.so takes the bytes as they are, as its
 *     Orvex_DLL_Compress does; libOrvex_U.so and libOrvex_Packer_U.so read them as UTF-8 and key
 *     the cipher with that text in UTF-16, as their flat calls and `orvex -p` do (a byte that is
 *     not UTF-8 stands for itself, as in names). So either interface of one library restores
 *     what the other scrambled. The cipher scrambles; it is not strong encryption.
 * A host of any one of the libraries includes this header alone; orvex/orvex_archive.h includes
 * it for the handle interface of libOrvex_Packer_U.so.
 */
#ifndef ORVEX_CODEC_H
#define ORVEX_CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVEX_BUILDING) && defined(__GNUC__)
#  define ORVEX_CODEC_API __attribute__((visibility("default")))
#else
#  define ORVEX_CODEC_API
#endif

/* ---- Results ------------------------------------------------------------------------------ */

typedef enum orvex_result {
  ORVEX_OK = 0,
  ORVEX_END = 1,                /* orvex_archive_next: the chain ended cleanly, no entry given */
  ORVEX_NOT_FOUND = -1,         /* the file does not exist */
  ORVEX_NOT_AN_ARCHIVE = -2,    /* no valid record where the archive starts (an empty file too) */
  ORVEX_DAMAGED = -3,           /* the chain ends at damage, or intact records lie beyond it; a
                                 * packed buffer whose stream does not restore */
  ORVEX_IN_USE = -4,            /* another opener holds the file's lock */
  ORVEX_BAD_PASSWORD = -5,      /* a scrambled entry does not restore with the password given */
  ORVEX_CRC_MISMATCH = -6,      /* a CRC-32 or the size of an entry does not match its bytes */
  ORVEX_UNSAFE_NAME = -7,       /* a name that would lead outside a folder */
  ORVEX_EXISTS = -8,            /* the target exists */
  ORVEX_TOO_LARGE = -9,         /* beyond what the format holds (2 GiB files, archives and buffers) */
  ORVEX_NO_MEMORY = -10,
  ORVEX_IO = -11,               /* a system call failed: the message gives its errno's words */
  ORVEX_STOPPED = -12,          /* a callback asked to stop */
  ORVEX_INVALID_ARGUMENT = -13, /* a NULL handle, an unknown flag, no current entry, an option
                                 * out of range, ... */
  ORVEX_READ_ONLY = -14,        /* a handle opened for reading, or a file without write permission */
  ORVEX_NAME_REFUSED = -15,     /* a name the format cannot hold (it holds LF, CR or NUL) */
  ORVEX_TOO_SMALL = -16,        /* the caller's block is smaller than the entry */
  ORVEX_INCOMPRESSIBLE = -17,   /* the packed stream would be longer than the data (always so for
                                 * no bytes, and for a few bytes or random ones) */
  ORVEX_NOT_PACKED = -18,       /* not a packed buffer: shorter than its 13-byte header, or its
                                 * first four bytes are not "ORVX" */
  ORVEX_UNCHANGED = 2           /* extraction: the file there holds the entry's bytes already;
                                 * an update add: the archive holds the data already */
} orvex_result;

/* A short English text for every result (never NULL; "unknown result" for other numbers). */
ORVEX_CODEC_API const char *orvex_result_text(orvex_result result);

/* Frees a block that an orvex_* function handed out (NULL: nothing). */
ORVEX_CODEC_API void orvex_free(void *block);

/* ---- Options ------------------------------------------------------------------------------ */

/* The encoder's match finder. */
typedef enum orvex_match_finder {
  ORVEX_MATCH_FINDER_DEFAULT = 0, /* the level's: HC4 at levels 0 to 4, BT4 from level 5 */
  ORVEX_MATCH_FINDER_HC4 = 1,     /* hash chain over 4 bytes: fast, finds fewer matches */
  ORVEX_MATCH_FINDER_BT2 = 2,     /* binary tree over 2 bytes: finds the most, slowest */
  ORVEX_MATCH_FINDER_BT3 = 3,     /* binary tree over 3 bytes */
  ORVEX_MATCH_FINDER_BT4 = 4      /* binary tree over 4 bytes; the one that a second thread serves */
} orvex_match_finder;

/* The encoder's options for one call. Start from orvex_options_init, then set what differs: a
 * field left as it gives the default named beside it, the value the flat calls use after load. */
typedef struct orvex_options {
  size_t size;          /* sizeof(orvex_options), as orvex_options_init sets it: a later, longer
                         * struct is told apart by it */
  int32_t level;        /* 0 to 9: 0 to 4 the fast method, 5 to 9 the normal one; -1: 5 */
  uint32_t dict_size;   /* the dictionary, 4096 bytes to 1 GiB (128 MiB in 32-bit builds), kept
                         * in the header rounded up to 2^n or 3 * 2^n; 0: by level, 16 KiB at
                         * level 0 and four times as much each level up to 16 MiB at 5, 32 MiB
                         * at 6, 64 MiB from 7 */
  int32_t lc;           /* literal context bits, 0 to 8; -1: 3 */
  int32_t lp;           /* literal position bits, 0 to 4; -1: 0 */
  int32_t pb;           /* position bits, 0 to 4; -1: 2 */
  int32_t fast_bytes;   /* 5 to 273; -1: 32 below level 7, 64 from 7 */
  int32_t match_finder; /* an orvex_match_finder */
  int32_t threads;      /* 1: everything on the calling thread; 2: with BT4 and the normal
                         * method, the match finder on two more threads, started and ended
                         * inside the call, with the same bytes; -1: 2 where that applies */
} orvex_options;

/* Fills *options with the defaults and its size (NULL: nothing). */
ORVEX_CODEC_API void orvex_options_init(orvex_options *options);

/* NULL when every field of *options is in range (and for NULL options); else a static text that
 * names the first field out of range and its range, such as "lc: 0 to 8, or -1 for 3". The
 * calls below return ORVEX_INVALID_ARGUMENT for exactly these options. */
ORVEX_CODEC_API const char *orvex_options_invalid(const orvex_options *options);

/* ---- Packed buffers ----------------------------------------------------------------------- */

/* Packs the `n` bytes at `in` into a new packed buffer ("ORVX", the original size, the 5 LZMA
 * property bytes, the raw stream scrambled with the password), with `options` (NULL: the
 * defaults). On success *out is the buffer, the caller's until orvex_free, and *out_size its
 * length (at most n + 13). Results: ORVEX_INCOMPRESSIBLE (the stream would be longer than the
 * data: keep the data as it is), ORVEX_INVALID_ARGUMENT (NULL out or out_size, NULL in with n
 * above 0, options out of range: orvex_options_invalid names the field), ORVEX_TOO_LARGE (n
 * above 2^31 - 14), ORVEX_NO_MEMORY, ORVEX_IO (the encoder's threads could not be started).
 * On failure *out is NULL and *out_size 0. `in` is only read. */
ORVEX_CODEC_API orvex_result orvex_compress(const void *in, size_t n, const orvex_options *options,
                                            const char *password, void **out, size_t *out_size);

/* Restores the packed buffer of exactly `n` bytes at `in`, made with `password`. On success *out
 * is the original data, the caller's until orvex_free, and *out_size its length, the original
 * size of the header. Results: ORVEX_NOT_PACKED (shorter than 13 bytes, or no "ORVX" magic),
 * ORVEX_DAMAGED (the stream does not restore to exactly the header's original size: corrupt,
 * cut short, followed by other bytes, unsupported properties, an original size of 0 or less;
 * this is also what a wrong password almost always gives), ORVEX_NO_MEMORY (also for an original
 * size that much memory cannot be had for), ORVEX_TOO_LARGE (n of 2 GiB or more),
 * ORVEX_INVALID_ARGUMENT (NULL out or out_size, NULL in with n above 0; NULL with 0 bytes is
 * ORVEX_NOT_PACKED). On failure *out is NULL and *out_size 0.
 * `in` is only read, with or without a password. */
ORVEX_CODEC_API orvex_result orvex_uncompress(const void *in, size_t n, const char *password, void **out,
                                              size_t *out_size);

/* Told by orvex_uncompress_progress how far the output is restored: the first `restored` bytes of
 * `block` (the block of `size` bytes, the header's original size, that *out gives on success)
 * are restored and do not change again during the call, so a host may write them on while the
 * rest is decoded. They are not checked yet: the call may still fail (ORVEX_DAMAGED, a wrong
 * password) and then frees the block. With
 * `finished` 0 it comes about every 512 KiB of output (not for a stream of a few bytes), and
 * returns 0 to go on or anything else to stop the call with ORVEX_STOPPED. Once the decoding is
 * over, whatever its outcome, it comes once more with `finished` 1 (`restored`: the whole size
 * when the stream restored, else 0; its return is not looked at), before the block is handed
 * over or freed: a host that reads the block on another thread stops by the time that call
 * returns, and the call's result then says whether the bytes are good. Always called on the
 * calling thread. */
typedef int (*orvex_uncompress_callback)(void *context, const void *block, size_t restored, size_t size,
                                         int finished);
/* orvex_uncompress with reports of its progress to `callback` (NULL: none, then it is
 * orvex_uncompress), each with `context`. Every result of orvex_uncompress is the same, and
 * ORVEX_STOPPED when the callback asked to stop (*out NULL, *out_size 0). */
ORVEX_CODEC_API orvex_result orvex_uncompress_progress(const void *in, size_t n, const char *password, void **out,
                                                       size_t *out_size, orvex_uncompress_callback callback,
                                                       void *context);

/* ---- Limits and keys -------------------------------------------------------------------- */

/* A packed buffer's header: "ORVX", the original size, the 5 LZMA property bytes. */
#define ORVEX_PACKED_HEADER_SIZE 13u
/* The most bytes orvex_compress packs (2^31 - 14: the buffer, its header included, stays below
 * 2 GiB), and the longest packed buffer orvex_uncompress takes; beyond either: ORVEX_TOO_LARGE. */
#define ORVEX_COMPRESS_MAX_INPUT ((size_t)0x7FFFFFFF - ORVEX_PACKED_HEADER_SIZE)
#define ORVEX_UNCOMPRESS_MAX_INPUT ((size_t)0x7FFFFFFF)

/* How many bytes of key the cipher makes of `password` (NULL or "": 0, no cipher), as this
 * library's calls key it: the first n + 1 bytes of the text as the cipher sees it (in
 * libOrvex_U.so and libOrvex_Packer_U.so its UTF-16 form, n its UTF-16 units, so about half of
 * it; in libOrvex.so its bytes and the NUL), never more than 256. A host that warns about weak
 * keys says this number. */
ORVEX_CODEC_API size_t orvex_password_key_bytes(const char *password);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_CODEC_H */
