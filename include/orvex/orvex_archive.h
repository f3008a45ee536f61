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
  ORVEX_TOO_SMALL = -16         /* the caller's block is smaller than the entry */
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

/* ---- Trees, and archives in a caller's file ------------------------------------------------ */

/* Opens a new, empty archive in the regular file open for reading and writing at `fd`, for
 * writing (as UPDATE). `flags` is ORVEX_ARCHIVE_CREATE, with ORVEX_ARCHIVE_SFX for a
 * self-extracting archive behind the program the file holds already (zero padding and the SFX
 * marker are appended to it); without SFX the file must be empty. The descriptor stays the
 * caller's: the handle works on a duplicate of it, locked as UPDATE locks, and
 * orvex_archive_close gives the lock up (a lock the caller took on the same open file
 * description with it) and closes only that duplicate, so where the file goes (a rename into
 * place, fsync) is the caller's business. `path` names the file in messages (NULL: "descriptor N").
 * Results: ORVEX_INVALID_ARGUMENT (a bad descriptor, other flags, or a program that holds the
 * SFX marker already, which readers would take for the archive's), ORVEX_NOT_AN_ARCHIVE (not a
 * regular file), ORVEX_READ_ONLY (not open for writing, or no write permission bit: read only
 * as for orvex_archive_open), ORVEX_IN_USE (another holds its lock),
 * ORVEX_EXISTS (not empty, without SFX), ORVEX_IO, ORVEX_NO_MEMORY. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_open_fd(int fd, const char *path, unsigned flags, orvex_archive **out);

/* Fills *entry with the record that the handle's last successful add (of a buffer, a file or a
 * file of a tree) wrote: its name as stored, sizes, CRCs, flags (packed or stored), offset. The
 * name is owned by the handle as orvex_archive_next's is. ORVEX_INVALID_ARGUMENT when the
 * handle has added nothing; ORVEX_IO when the record cannot be read back. The current entry of
 * an iteration is not moved. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_last_added(orvex_archive *archive, orvex_entry *entry);

/* Tree options. Start from orvex_tree_options_init; NULL options are those defaults. */
#define ORVEX_TREE_RECURSIVE 0x1u /* walk the folders below the folder too, at every depth */

typedef enum orvex_tree_names {
  ORVEX_TREE_NAMES_RELATIVE = 0, /* the path below the folder: "sub/a.txt" */
  ORVEX_TREE_NAMES_FULL = 1,     /* the path as the walk built it: the folder as given, a '/'
                                  * unless it ends in one, the path below it */
  ORVEX_TREE_NAMES_BARE = 2      /* the file name alone: "a.txt" */
} orvex_tree_names;

typedef struct orvex_tree_options {
  size_t size;             /* sizeof(orvex_tree_options), as the caller was built: a later
                            * library reads only the fields the caller knows */
  unsigned flags;          /* ORVEX_TREE_* */
  orvex_tree_names names;  /* the stored-name rule */
  const char *name_prefix; /* UTF-8 put in front of every stored name (NULL: nothing), e.g.
                            * "backup/" to store "backup/sub/a.txt" */
  const char *password;    /* every entry's password (NULL or "": none) */
  int threads;             /* threads that read and pack files ahead of the writes: 1 (the
                            * default) only the caller's; 0 one per processor; never more than
                            * the files, nor than four per processor. The archive's bytes and
                            * the order of the events' results are the same for any number. */
} orvex_tree_options;

/* Defaults: relative names, not recursive, no prefix, no password, one thread. */
ORVEX_ARCHIVE_API void orvex_tree_options_init(orvex_tree_options *options);

typedef enum orvex_tree_event_kind {
  ORVEX_TREE_BEFORE = 0, /* a file is about to be read: the answer says whether it goes in */
  ORVEX_TREE_AFTER = 1,  /* a file's add is over: result, message, and the entry written */
  ORVEX_TREE_NOTE = 2    /* the walk passes over something: note, result and message say why */
} orvex_tree_event_kind;

typedef enum orvex_tree_note {
  ORVEX_TREE_NOTE_NONE = 0,
  ORVEX_TREE_NOTE_NOT_FOLLOWED = 1, /* a folder the walk stores under another path, mostly a link
                                     * into the tree (or up to a folder that holds it): not
                                     * walked a second time; result ORVEX_OK */
  ORVEX_TREE_NOTE_UNLISTABLE = 2,   /* a folder that exists but cannot be listed (the folder
                                     * given too): ORVEX_IO with errno's words */
  ORVEX_TREE_NOTE_CANNOT_HOLD = 3,  /* a file no entry can hold, not read: not a regular file
                                     * (a FIFO, socket or device: ORVEX_IO), a link to nothing
                                     * (ORVEX_NOT_FOUND), empty (ORVEX_IO), 2 GiB or more
                                     * (ORVEX_TOO_LARGE), a stored name with LF, CR, NUL or '\'
                                     * (ORVEX_NAME_REFUSED: readers take '\' for a separator) */
  ORVEX_TREE_NOTE_ARCHIVE = 4       /* the archive being written (or the file that a CREATE
                                     * handle replaces), never added: ORVEX_IN_USE */
} orvex_tree_note;

typedef struct orvex_tree_event {
  orvex_tree_event_kind kind;
  orvex_tree_note note;      /* NOTE: which; ORVEX_TREE_NOTE_NONE otherwise */
  const char *path;          /* what the walk found: the folder, a '/' unless it ends in one,
                              * the path below it; the folder itself for a folder that cannot
                              * be listed ("." for the working folder) */
  const char *relative;      /* the path below the folder ("" for the folder itself) */
  const char *stored_name;   /* BEFORE, AFTER, and CANNOT_HOLD: the entry's name; NULL otherwise */
  uint64_t size;             /* BEFORE, AFTER: the file's size in bytes as it was looked at */
  orvex_result result;       /* AFTER: ORVEX_OK or the add's failure; NOTE: as told above */
  const char *message;       /* AFTER with a failure, NOTE: the cause in words, without the path
                              * ("is empty (an entry holds at least one byte)"); "" otherwise */
  const orvex_entry *entry;  /* AFTER with ORVEX_OK: the record written; NULL otherwise */
  uint64_t total_files;      /* every event: what the walk found in all, each of which has a
                              * BEFORE or a NOTE event (those to come included), for a progress
                              * line: "done of total" */
  uint64_t total_bytes;      /* every event: the sizes of the files offered, summed */
} orvex_tree_event;

typedef enum orvex_tree_answer {
  ORVEX_TREE_GO_ON = 0, /* go on: BEFORE, read and add the file */
  ORVEX_TREE_SKIP = 1,  /* BEFORE: leave this file out, unread; elsewhere the same as GO_ON */
  ORVEX_TREE_STOP = 2   /* end the call now: nothing more is read or written */
} orvex_tree_answer;

/* Called on the caller's thread, inside orvex_archive_add_tree; the event and its strings are
 * valid during the call only. It may not call functions on the same handle. */
typedef orvex_tree_answer (*orvex_tree_callback)(const orvex_tree_event *event, void *user);

typedef struct orvex_tree_counts {
  uint64_t added;   /* files written */
  uint64_t failed;  /* files whose add failed (AFTER with a failure) */
  uint64_t skipped; /* files the callback answered SKIP */
  uint64_t noted;   /* NOTE events */
} orvex_tree_counts;

/* Adds the files of the folder `folder` (UTF-8; "" or NULL the working folder) whose names fit
 * `pattern` (NULL or "": "*.*", every file): a file name fits when the part before its last '.'
 * fits the pattern's part before its last '.' and the parts after it fit likewise, each without
 * regard to case; '*' stands for one character or more ('*' alone at the end: any, none
 * included), '?' for one, '|' starts an alternative ("*.c|h"). With ORVEX_TREE_RECURSIVE the
 * folders below are walked whatever their names. A symbolic link counts as what it points to;
 * each folder is walked once, under its own path. The whole tree is walked first; then the
 * files are added in the walk's order (depth first, each folder's entries in the order the
 * system lists them), each as orvex_archive_add_file adds one, under the name options->names
 * and name_prefix make.
 * `callback` (NULL: none) sees, for each file, BEFORE (before it is read; with several threads
 * up to a few files per thread ahead of the adds) and, when it went on, AFTER (in the walk's
 * order); and a NOTE for each thing passed over. `user` is handed to it as it is. The archive
 * being written is never added.
 * Results: ORVEX_OK when the walk's files were all offered (failed adds and notes are in the
 * events and counts); ORVEX_STOPPED when the callback answered STOP: the records written
 * before stay, and a file that had its BEFORE but not its AFTER is not added;
 * ORVEX_NOT_FOUND (no such folder; no event), ORVEX_READ_ONLY, ORVEX_INVALID_ARGUMENT (no
 * handle, an options size too small, unknown flags or names). *counts (NULL: not wanted) is
 * filled whatever the result. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_add_tree(orvex_archive *archive, const char *folder, const char *pattern,
                                                      const orvex_tree_options *options,
                                                      orvex_tree_callback callback, void *user,
                                                      orvex_tree_counts *counts);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_ARCHIVE_H */
