/* orvex/orvex_archive.h: the handle interface of libOrvex_Packer_U.so (C99 and C++).
 *
 * Beside the flat Orvex_DLL_* functions of orvex.h, which keep one archive file and one memory
 * archive per process, this interface gives each archive a handle of its own:
 *   - any number of handles can be open at once, on files and on memory images;
 *   - a handle is used by one thread at a time; different handles may be used on different
 *     threads at the same time (readers of one file share its lock);
 *   - every function returns an orvex_result, ORVEX_OK (0) or a named result; a failure's
 *     message with its cause (the path, the offset, the system's words for errno) is
 *     orvex_archive_last_error(handle);
 *   - paths and names are UTF-8, as the file system gives them: a byte that is not UTF-8
 *     travels as itself, so a name read from an archive names the same file it was added from;
 *   - a password is a NUL-terminated string of bytes, UTF-8 like names; its key is the one that
 *     the flat archive functions make of the same text in UTF-16 (and that `orvex -p` uses), so
 *     either interface restores what the other scrambled. NULL or "" is no password. The
 *     cipher scrambles; it is not strong encryption.
 * Handles and the flat functions do not disturb each other.
 */
#ifndef ORVEX_ARCHIVE_H
#define ORVEX_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVEX_BUILDING) && defined(__GNUC__)
#  define ORVEX_ARCHIVE_API __attribute__((visibility("default")))
#else
#  define ORVEX_ARCHIVE_API
#endif

/* ---- Results ------------------------------------------------------------------------------ */

typedef enum orvex_result {
  ORVEX_OK = 0,
  ORVEX_END = 1,                /* orvex_archive_next: the chain ended cleanly, no entry given */
  ORVEX_NOT_FOUND = -1,         /* the file does not exist */
  ORVEX_NOT_AN_ARCHIVE = -2,    /* no valid record where the archive starts (an empty file too) */
  ORVEX_DAMAGED = -3,           /* the chain ends at damage, or intact records lie beyond it */
  ORVEX_IN_USE = -4,            /* another opener holds the file's lock */
  ORVEX_BAD_PASSWORD = -5,      /* a scrambled entry does not restore with the password given */
  ORVEX_CRC_MISMATCH = -6,      /* a CRC-32 or the size of an entry does not match its bytes */
  ORVEX_UNSAFE_NAME = -7,       /* a name that would lead outside a folder */
  ORVEX_EXISTS = -8,            /* the target exists */
  ORVEX_TOO_LARGE = -9,         /* beyond what the format holds (2 GiB files and archives) */
  ORVEX_NO_MEMORY = -10,
  ORVEX_IO = -11,               /* a system call failed: the message gives its errno's words */
  ORVEX_STOPPED = -12,          /* a callback asked to stop */
  ORVEX_INVALID_ARGUMENT = -13, /* a NULL handle, an unknown flag, no current entry, ... */
  ORVEX_READ_ONLY = -14,        /* a handle opened for reading, or a file without write permission */
  ORVEX_NAME_REFUSED = -15,     /* a name the format cannot hold (it holds LF, CR or NUL) */
  ORVEX_TOO_SMALL = -16,        /* the caller's block is smaller than the entry */
  ORVEX_UNCHANGED = 2           /* extraction: the file there holds the entry's bytes already */
} orvex_result;

/* A short English text for every result (never NULL; "unknown result" for other numbers). */
ORVEX_ARCHIVE_API const char *orvex_result_text(orvex_result result);

/* ---- Handles ------------------------------------------------------------------------------ */

typedef struct orvex_archive orvex_archive;

/* Open flags. One of READ, UPDATE and CREATE; at most one of PLAIN and SFX. Without either of
 * them the records are looked for at the start of the file, and when no record is there, after
 * an SFX marker. */
#define ORVEX_ARCHIVE_READ   0x0u /* read only; the file's lock is shared with other readers */
#define ORVEX_ARCHIVE_UPDATE 0x1u /* add and delete; the file's lock is exclusive */
#define ORVEX_ARCHIVE_PLAIN  0x2u /* the records start at byte 0 */
#define ORVEX_ARCHIVE_SFX    0x4u /* the records start after the SFX marker */
/* A new, empty archive, written under a temporary name beside `path` (mode 0600 meanwhile) and
 * put in its place in one step by orvex_archive_close, replacing what is there; until then the
 * file at `path`, if any, stays as it was. Not with SFX; no entry is deleted in it. */
#define ORVEX_ARCHIVE_CREATE 0x8u

/* Opens the archive at `path` into *out (NULL on failure). Results: ORVEX_NOT_FOUND,
 * ORVEX_NOT_AN_ARCHIVE, ORVEX_DAMAGED (no valid first record, or, for UPDATE, a last record cut
 * short, while intact records are there), ORVEX_IN_USE, ORVEX_READ_ONLY (UPDATE of a file
 * without write permission), ORVEX_IO, ORVEX_NO_MEMORY, ORVEX_INVALID_ARGUMENT. When an open
 * fails there is no handle to ask: orvex_archive_last_error(NULL) gives the message of the
 * calling thread's last failed open. UPDATE never creates a file. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_open(const char *path, unsigned flags, orvex_archive **out);
/* With CREATE: ORVEX_NOT_FOUND (no such folder), ORVEX_NOT_AN_ARCHIVE (a folder is at `path`),
 * ORVEX_READ_ONLY (a file without write permission is there, or the folder cannot be written),
 * ORVEX_IO. */

/* Opens the archive image of `length` bytes at `image`, read only and without a copy: the image
 * must stay unchanged until the handle is closed. `flags` as for orvex_archive_open (UPDATE is
 * ORVEX_INVALID_ARGUMENT). Images of 2 GiB or more are ORVEX_TOO_LARGE. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_open_memory(const void *image, size_t length, unsigned flags,
                                                         orvex_archive **out);

/* Closes the handle and frees it (NULL: ORVEX_OK). A handle opened with CREATE puts its archive
 * in place (ORVEX_IO when that fails: the new archive is removed, the file at its path kept as
 * it was). When entries were marked deleted, the
 * archive is compacted first: the live records are copied to a new file beside it, which takes
 * its name in one step. A compaction that could not be done keeps the archive as it was, marks
 * included: ORVEX_DAMAGED when records lie beyond the chain's reach (compaction would lose
 * them), ORVEX_READ_ONLY when the file has no write permission, ORVEX_IO otherwise. The handle
 * is freed whatever the result; the message is then orvex_archive_last_error(NULL)'s. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_close(orvex_archive *archive);

/* The message of the handle's last failure ("" when there was none), owned by the handle until
 * its next call. With NULL: the message of the calling thread's last failed open or close. */
ORVEX_ARCHIVE_API const char *orvex_archive_last_error(const orvex_archive *archive);

/* ---- Entries ------------------------------------------------------------------------------ */

#define ORVEX_ENTRY_COMPRESSED 0x1u /* packed; else stored */
#define ORVEX_ENTRY_PASSWORD   0x2u /* scrambled with a password */
#define ORVEX_ENTRY_DELETED    0x4u /* marked deleted; compaction at close removes it */
#define ORVEX_ENTRY_UTF8_NAME  0x8u /* the name is stored in UTF-8 */

typedef struct orvex_entry {
  const char *name;        /* UTF-8, NUL-terminated, "" for none; owned by the handle until its
                            * next call of orvex_archive_next, _close or an add */
  size_t name_length;      /* bytes of name, without the NUL */
  uint64_t original_size;  /* bytes of the entry's data */
  uint64_t payload_size;   /* bytes of its payload as stored */
  uint32_t original_crc;   /* CRC-32 of the data */
  uint32_t payload_crc;    /* CRC-32 of the payload as stored */
  uint32_t flags;          /* ORVEX_ENTRY_* */
  uint32_t attributes;     /* 0x20 (archive), plus 0x01 when read only */
  int64_t offset;          /* where the entry's record starts in the file or image */
} orvex_entry;

/* Steps to the next entry of the chain (the first call after open gives the first entry) and
 * makes it current. ORVEX_OK with *entry filled; ORVEX_END when the chain ended cleanly;
 * ORVEX_DAMAGED (no entry, the message saying where) when it ended at damage: a link that
 * leads to no valid record, a last record cut short, or intact records that the chain does not
 * reach. Once it returned ORVEX_END or ORVEX_DAMAGED, the next call starts again at the first
 * entry. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_next(orvex_archive *archive, orvex_entry *entry);

/* Read flags. */
#define ORVEX_READ_NO_CHECK 0x1u /* skip both CRC-32 checks and the size check */

/* Restores the current entry into the caller's block of `capacity` bytes (its size is the
 * entry's original_size). ORVEX_TOO_SMALL (nothing read) when the entry does not fit;
 * ORVEX_CRC_MISMATCH, ORVEX_BAD_PASSWORD (a scrambled entry whose bytes or stream do not match
 * with this password), ORVEX_DAMAGED (the payload runs past the end of the file, or the codec
 * refused it), ORVEX_NO_MEMORY, ORVEX_INVALID_ARGUMENT (no current entry). The block may hold
 * part of the entry after a failure. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_read_entry(orvex_archive *archive, void *destination, size_t capacity,
                                                        const char *password, unsigned flags);

/* As orvex_archive_read_entry, into a block of its own: *out (freed with orvex_free; NULL for
 * an empty entry) and *size. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_read_entry_alloc(orvex_archive *archive, void **out, size_t *size,
                                                              const char *password, unsigned flags);

/* Frees a block that this interface gave (NULL: nothing). */
ORVEX_ARCHIVE_API void orvex_free(void *block);

/* ---- Writing (handles opened with ORVEX_ARCHIVE_UPDATE) ------------------------------------ */

/* Appends an entry of the `size` bytes at `data` (1 or more) under `name` (NULL or "": none).
 * Packed, or stored when packing would not make it smaller. ORVEX_READ_ONLY, ORVEX_NAME_REFUSED
 * (nothing written), ORVEX_TOO_LARGE, ORVEX_IO (the archive is put back as it was),
 * ORVEX_NO_MEMORY, ORVEX_INVALID_ARGUMENT. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_add_buffer(orvex_archive *archive, const void *data, size_t size,
                                                        const char *name, const char *password);

/* Appends the regular file at `path` under `stored_name` (NULL: no name field), its attribute
 * word taken from the file. ORVEX_NOT_FOUND, ORVEX_TOO_LARGE (2 GiB or more), ORVEX_IO (not a
 * regular file, empty, unreadable), and the results of orvex_archive_add_buffer. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_add_file(orvex_archive *archive, const char *path,
                                                      const char *stored_name, const char *password);

/* Marks the current entry deleted (only its flag word is written); close compacts the archive.
 * ORVEX_INVALID_ARGUMENT (no current entry, or it is marked already), ORVEX_READ_ONLY (a reading
 * handle, or a self-extracting archive, whose records are never deleted), ORVEX_IO. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_delete_current(orvex_archive *archive);

/* ---- Extraction below a folder ------------------------------------------------------------ */

/* Extraction flags, beside ORVEX_READ_NO_CHECK. */
#define ORVEX_EXTRACT_NO_LINKS     0x010u /* no symbolic link on the way is followed (each folder is
                                           * opened with O_NOFOLLOW relative to the one before); a
                                           * link at the name itself is replaced, never written
                                           * through */
#define ORVEX_EXTRACT_NO_DOTDOT    0x020u /* a name with a ".." component is ORVEX_UNSAFE_NAME */
#define ORVEX_EXTRACT_NO_ABSOLUTE  0x040u /* a name that starts with '/' or '\\' is ORVEX_UNSAFE_NAME;
                                           * without it such a name is taken from the root folder */
#define ORVEX_EXTRACT_NO_OVERWRITE 0x080u /* a file or link of that name is left alone: ORVEX_EXISTS */
#define ORVEX_EXTRACT_WHOLE        0x100u /* written under a temporary name beside it (mode 0600,
                                           * O_EXCL) and renamed over the name in one step, so the
                                           * name never holds a part of the file; without it the
                                           * file is truncated and written where it is */
#define ORVEX_EXTRACT_DURABLE      0x200u /* the file, and after the rename its folder, flushed to
                                           * disk (fsync) before the call returns */
#define ORVEX_EXTRACT_KEEP_SAME    0x400u /* a regular file that holds exactly the entry's bytes is
                                           * left as it is: ORVEX_UNCHANGED */
/* What a reader of archives from elsewhere wants: the name stays below the folder. */
#define ORVEX_EXTRACT_SAFE (ORVEX_EXTRACT_NO_LINKS | ORVEX_EXTRACT_NO_DOTDOT | ORVEX_EXTRACT_NO_ABSOLUTE | \
                            ORVEX_EXTRACT_WHOLE)

/* The path below a folder that `name` (a stored name, UTF-8) is extracted to under `flags`: '/'
 * and '\\' both separate, empty and "." components are dropped, the parts are joined with '/'.
 * Written with its NUL to `out` (`capacity` bytes; the path is never longer than the name).
 * ORVEX_UNSAFE_NAME for a name that is empty, ends with a separator, names no file, holds a line
 * feed or a carriage return (the file's reader and a stream's reader read it differently), is
 * absolute (NO_ABSOLUTE) or has a ".." component (NO_DOTDOT); ORVEX_TOO_SMALL,
 * ORVEX_INVALID_ARGUMENT. An absolute name that is allowed keeps its leading '/'. The message,
 * orvex_archive_last_error(NULL), is the reason in words ("the name is an absolute path"). */
ORVEX_ARCHIVE_API orvex_result orvex_extract_path(const char *name, unsigned flags, char *out, size_t capacity);

/* Writes the `size` bytes at `data` as the file `name` names below the folder open at `dirfd`
 * (AT_FDCWD: the current folder), under the rules of `flags`, creating the folders on the way
 * (0777 less the umask). The file's permissions are 0666 less the umask; the attribute word's
 * read-only bit (0x01) clears every write bit, otherwise the owner may always write. A folder of
 * that name is never replaced (ORVEX_IO), nor a read-only file (ORVEX_READ_ONLY); a file that
 * another program puts at the name while it is written is kept (ORVEX_EXISTS or ORVEX_IO).
 * ORVEX_OK, ORVEX_UNCHANGED (KEEP_SAME), ORVEX_UNSAFE_NAME (as orvex_extract_path, or a symbolic
 * link on the way with NO_LINKS), ORVEX_EXISTS (NO_OVERWRITE), ORVEX_READ_ONLY, ORVEX_IO,
 * ORVEX_INVALID_ARGUMENT. The message, orvex_archive_last_error(NULL), is the cause in words
 * without the name, which the caller has ("a read-only file of that name exists"). Any thread
 * may call it at any time; signals are the caller's: one that ends the process while the
 * temporary file exists leaves it behind. This is how a host that restored an entry with
 * orvex_archive_read_entry_alloc (on another thread, say) puts it in place as
 * orvex_archive_extract_entry would. */
ORVEX_ARCHIVE_API orvex_result orvex_extract_block(int dirfd, const char *name, const void *data, size_t size,
                                                   uint32_t attributes, unsigned flags);

/* Restores the current entry (as orvex_archive_read_entry_alloc, both CRC-32 values checked
 * unless ORVEX_READ_NO_CHECK) and writes it below the folder open at `dirfd` as
 * orvex_extract_block does, under `name` (NULL: its stored name) with its attribute word. The
 * name is checked before anything is restored. Results: those of both; a failure to restore
 * writes nothing. The message is the handle's: for a restore, as orvex_archive_read_entry gives
 * it; for the write, the cause in words without the name. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_extract_entry(orvex_archive *archive, int dirfd, const char *name,
                                                           const char *password, unsigned flags);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_ARCHIVE_H */
