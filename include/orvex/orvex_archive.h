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
 * Handles and the flat functions do not disturb each other. The results, orvex_free and the
 * packed buffers with options per call are in orvex/orvex_codec.h, which this header includes.
 */
#ifndef ORVEX_ARCHIVE_H
#define ORVEX_ARCHIVE_H

#include <stddef.h>
#include <stdint.h>

#include "orvex_codec.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ORVEX_BUILDING) && defined(__GNUC__)
#  define ORVEX_ARCHIVE_API __attribute__((visibility("default")))
#else
#  define ORVEX_ARCHIVE_API
#endif

/* The results (orvex_result, orvex_result_text) and orvex_free are orvex/orvex_codec.h's. */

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
 * ORVEX_NOT_AN_ARCHIVE, ORVEX_DAMAGED (no valid first record while intact records are there; for
 * UPDATE also a chain that reaches a record cut short or leaves intact records out of its reach,
 * which a write would lose or write over: orvex_salvage copies them out), ORVEX_IN_USE,
 * ORVEX_READ_ONLY (UPDATE of a file
 * without write permission), ORVEX_IO, ORVEX_NO_MEMORY, ORVEX_INVALID_ARGUMENT. When an open
 * fails there is no handle to ask: orvex_archive_last_error(NULL) gives the message of the
 * calling thread's last failed open. UPDATE never creates a file. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_open(const char *path, unsigned flags, orvex_archive **out);
/* With CREATE: ORVEX_NOT_FOUND (no such folder), ORVEX_NOT_AN_ARCHIVE (a folder is at `path`),
 * ORVEX_READ_ONLY (a file without write permission is there, or the folder cannot be written),
 * ORVEX_IO. */

/* Opens the archive image of `length` bytes at `image`, read only and without a copy: the image
 * must stay unchanged until the handle is closed. `flags` as for orvex_archive_open (UPDATE is
 * ORVEX_INVALID_ARGUMENT). Images of 2 GiB or more are ORVEX_TOO_LARGE. An image that does not
 * open gives the result that a file of the same bytes gives: ORVEX_DAMAGED when it has no valid
 * first record but intact records further on, else ORVEX_NOT_AN_ARCHIVE. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_open_memory(const void *image, size_t length, unsigned flags,
                                                         orvex_archive **out);

/* Closes the handle and frees it (NULL: ORVEX_OK). A handle opened with CREATE puts its archive
 * in place (ORVEX_IO when that fails: the new archive is removed, the file at its path kept as
 * it was). When entries were marked deleted, the
 * archive is compacted first: the live records are copied to a new file beside it, which takes
 * its name in one step. A compaction that could not be done keeps the archive as it was, marks
 * included: ORVEX_DAMAGED when records lie beyond the chain's reach (compaction would lose
 * them) or a live record that the chain reaches has sizes out of range or runs past the end,
 * ORVEX_READ_ONLY when the file has no write permission, ORVEX_IO otherwise. The handle is
 * freed whatever the result; the message is then orvex_archive_last_error(NULL)'s. */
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

/* ---- Check and salvage ---------------------------------------------------------------------- */

/* What orvex_archive_check and orvex_check_file found. The struct grows at its end in later
 * versions: the caller sets `size` to sizeof(orvex_check_report) as it was built with, and the
 * library writes only the fields that lie inside that size (a `size` smaller than this first
 * version's is ORVEX_INVALID_ARGUMENT). */
typedef struct orvex_check_report {
  size_t size;              /* set by the caller */
  int64_t length;           /* bytes of the file or image */
  int64_t base;             /* where the records start: 0, or the byte after the SFX marker */
  int64_t entries;          /* records the chain reaches */
  int64_t deleted;          /* of those, marked deleted */
  int64_t chain_end;        /* the end of the last record the chain reaches (at most length);
                             * base when it reaches none */
  int64_t bad_offset;       /* where the chain first meets damage, or -1: with CUT_SHORT the
                             * record cut short, else with BROKEN_LINK where the link leads */
  uint32_t damage;          /* ORVEX_DAMAGE_* bits; 0 for a whole archive */
  uint32_t bad_name_length; /* BROKEN_LINK: the name field's length that the header at
                             * bad_offset claims when it is beyond the 4 MiB a record may have
                             * (the cause its header tells), else 0 */
  int64_t unreached_bytes;  /* bytes from base on that no reached record covers */
  int64_t bytes_after;      /* of those, the bytes behind chain_end */
  int64_t lost_records;     /* intact records in the unreached bytes, out of the chain's reach */
  int64_t lost_bytes;       /* their bytes (header, name field and payload) together */
  int64_t first_lost;       /* the first one's offset, or -1 */
} orvex_check_report;

#define ORVEX_DAMAGE_BROKEN_LINK  0x1u /* no valid record at bad_offset, where the chain leads:
                                        * the last reached record's link, or base itself */
#define ORVEX_DAMAGE_CUT_SHORT    0x2u /* a record that the chain reaches runs past the end of the
                                        * file or image */
#define ORVEX_DAMAGE_LOST_RECORDS 0x4u /* lost_records is not 0 */

/* Surveys the archive of an open handle (any mode; of a CREATE handle, the archive being built):
 * walks its chain and scans every byte from base on that the chain does not reach for intact
 * records (a valid header whose payload lies whole in the file with the CRC-32 its header
 * gives). ORVEX_OK when the archive is whole: no damage bit is set (bytes without a record behind
 * the last one are no damage; bytes_after counts them). ORVEX_DAMAGED otherwise, the message as
 * orvex_archive_next gives it at the end of a walk. Also ORVEX_IO, ORVEX_NO_MEMORY,
 * ORVEX_INVALID_ARGUMENT. The handle's current entry stays as it was. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_check(orvex_archive *archive, orvex_check_report *report);

/* The same survey of the file at `path`, which need not open as an archive: a file whose first
 * record is damaged, which orvex_archive_open refuses, shows here how many intact records it
 * still holds. The file is read under the shared lock that readers take. `flags`: 0, or one of
 * ORVEX_ARCHIVE_PLAIN and ORVEX_ARCHIVE_SFX; with 0 the records start at byte 0 when a valid
 * record is there, else behind an SFX marker when there is one, else at 0. Results:
 * ORVEX_OK, ORVEX_DAMAGED (the report filled), ORVEX_NOT_AN_ARCHIVE (no valid record at base and
 * none anywhere, an empty file too, or with SFX no marker; the report filled as far as there is
 * a file), ORVEX_NOT_FOUND, ORVEX_IN_USE (a writer holds the file), ORVEX_IO, ORVEX_NO_MEMORY,
 * ORVEX_INVALID_ARGUMENT. The message is orvex_archive_last_error(NULL)'s. */
ORVEX_ARCHIVE_API orvex_result orvex_check_file(const char *path, unsigned flags, orvex_check_report *report);

/* orvex_salvage flags. */
#define ORVEX_SALVAGE_REPLACE 0x1u /* replace an existing `out` (see orvex_salvage) */

/* One step of a salvage, as its callback sees it; valid during the call only. */
typedef enum orvex_salvage_step {
  ORVEX_SALVAGE_LOST = 1,    /* a record the chain reaches that is not intact: offset, bytes (its
                              * extent as its header gives it), name, cause */
  ORVEX_SALVAGE_KEPT = 2,    /* an intact record that goes into `out`: offset, bytes, name */
  ORVEX_SALVAGE_SKIPPED = 3, /* bytes that hold no intact record: offset, bytes, cause */
  ORVEX_SALVAGE_WRITING = 4  /* every record is found: `bytes` bytes are written to `out` now */
} orvex_salvage_step;

typedef struct orvex_salvage_item {
  orvex_salvage_step step;
  int64_t offset;     /* in the damaged file */
  int64_t bytes;
  const char *name;   /* the record's name, UTF-8 ("" for none, and for SKIPPED and WRITING) */
  size_t name_length; /* bytes of name */
  const char *cause;  /* LOST, SKIPPED: in words; "" otherwise */
} orvex_salvage_item;

/* 0 goes on; anything else stops the salvage: ORVEX_STOPPED, and nothing is written. */
typedef int (*orvex_salvage_callback)(void *user, const orvex_salvage_item *item);

/* The report of orvex_salvage: `size`, `callback` and `user` are the caller's (callback NULL for
 * none), the rest the library's. It grows as orvex_check_report does: only the fields inside
 * `size` are written. */
typedef struct orvex_salvage_report {
  size_t size;                     /* set by the caller: sizeof(orvex_salvage_report) */
  orvex_salvage_callback callback; /* set by the caller, or NULL */
  void *user;                      /* handed to the callback */
  int64_t length;                  /* bytes of the damaged file */
  int64_t base;                    /* where its records start (after an SFX marker, or 0) */
  int64_t records_kept;            /* intact records written to `out` */
  int64_t bytes_kept;              /* their bytes: the size of `out` */
  int64_t records_lost;            /* records the chain reaches that are not intact */
  int64_t ranges_skipped;          /* ranges of bytes that hold no intact record */
  int64_t bytes_skipped;           /* their bytes */
} orvex_salvage_report;

/* Copies every intact record of the file at `damaged`, a plain or self-extracting archive whose
 * chain may be broken anywhere, into a new plain archive at `out`: every offset of the file is
 * tried (the stub of a self-extracting file too); the records go into `out` in their order in
 * the file, byte for byte, each link rewritten to lead to the record behind it and the last one
 * ending the chain. `damaged` is only read, under the readers' shared lock. `out` is written
 * whole or not at all: under a temporary name beside it (mode 0600 meanwhile), flushed, and
 * renamed over its name in its folder, opened once, after a check that the name still leads
 * where it did (a file that another program put there meanwhile is kept, and the salvage fails).
 * A new `out` gets the mode 0666 less the umask, with the owner's write bit. An existing `out` is
 * refused unless the flags hold ORVEX_SALVAGE_REPLACE, and then only a regular file with a write
 * permission bit and no other hard link is replaced, keeping its permission bits; a symbolic link,
 * a folder, a FIFO, a device, a socket, a file with other hard links and `damaged` itself are
 * never written through or replaced.
 * ORVEX_OK when `out` was written: the report tells whether anything was lost (records_lost and
 * ranges_skipped 0: every byte from the base on, and any before it, went into a kept record).
 * Failures, with `out` as it was: ORVEX_NOT_AN_ARCHIVE (no intact record anywhere),
 * ORVEX_EXISTS (`out` exists and may be replaced, but the flag is not given), ORVEX_INVALID_ARGUMENT
 * (`out` is never replaced, or names a folder; unknown flags; a NULL argument), ORVEX_READ_ONLY
 * (`out` is a file without write permission), ORVEX_NOT_FOUND (`damaged`, or the folder of
 * `out`), ORVEX_IN_USE (a writer holds `damaged`), ORVEX_STOPPED (the callback), ORVEX_IO (a
 * read, a write, the rename, or another program's file at the name meanwhile), ORVEX_NO_MEMORY.
 * The report is filled as far as the salvage got; the message is orvex_archive_last_error(NULL)'s.
 * A host that must not be stopped between the temporary file and its rename holds its signals
 * from the WRITING step until the call returns. */
ORVEX_ARCHIVE_API orvex_result orvex_salvage(const char *damaged, const char *out, unsigned flags,
                                             orvex_salvage_report *report);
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
/* ORVEX_TREE_REPLACE (0x2u) and ORVEX_TREE_UPDATE (0x4u): see "Replacing on add" below. */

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
  ORVEX_TREE_NOTE_ARCHIVE = 4,      /* the archive being written (or the file that a CREATE
                                     * handle replaces), never added: ORVEX_IN_USE */
  ORVEX_TREE_NOTE_UNCHANGED = 5     /* ORVEX_TREE_UPDATE: the archive's live entry of the stored
                                     * name has the file's size and CRC-32, so the file is not
                                     * added (it had no BEFORE event): ORVEX_UNCHANGED */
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
  uint64_t replaced;         /* AFTER with ORVEX_TREE_REPLACE: the older live entries of the
                              * stored name marked deleted after this record was written */
  uint64_t kept;             /* AFTER with ORVEX_TREE_REPLACE: the older live entries of the
                              * stored name left beside it, in an archive whose records are
                              * never deleted (self-extracting, or being created) */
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

/* ---- Replacing on add ---------------------------------------------------------------------- */

/* What an add does with the older live entries of the name it stores. Without either flag they
 * stay: the archive holds the name twice, and a reader that extracts by name keeps the last.
 * REPLACE: once the new record is written and linked into the chain, every older live entry of
 * that stored name is marked deleted (only its flag word is written), and close compacts the
 * archive; a failure or a crash in between leaves both, never neither. UPDATE: as REPLACE, but
 * when the newest live entry of the name has the data's size and CRC-32, nothing is written
 * (ORVEX_UNCHANGED). Names compare as stored, byte for byte; an add without a name replaces
 * nothing. A self-extracting archive and one being created (ORVEX_ARCHIVE_CREATE,
 * orvex_archive_open_fd) never delete records: there the older entries stay beside the new one
 * and are counted as kept. */
#define ORVEX_ADD_REPLACE 0x1u
#define ORVEX_ADD_UPDATE  0x2u
/* The same for each file of orvex_archive_add_tree (orvex_tree_options.flags): the AFTER event
 * counts what was replaced and kept, and UPDATE tells an unchanged file as the note
 * ORVEX_TREE_NOTE_UNCHANGED in place of its BEFORE and AFTER events (such a file is read once,
 * to compare its CRC-32, when its size is the entry's). Files of one call that get the same
 * stored name replace one another in the walk's order. */
#define ORVEX_TREE_REPLACE 0x2u
#define ORVEX_TREE_UPDATE  0x4u

typedef struct orvex_add_report {
  uint64_t replaced; /* older live entries of the name marked deleted */
  uint64_t kept;     /* older live entries of the name left beside it (records never deleted) */
} orvex_add_report;

/* orvex_archive_add_file and orvex_archive_add_buffer with `flags` (ORVEX_ADD_*; 0 adds as
 * they do) and *report (NULL: not wanted; zeroed first). Results: theirs; ORVEX_UNCHANGED (UPDATE:
 * nothing written); ORVEX_IO after the record was written when an older entry could not be
 * marked deleted (the new record stays, orvex_archive_last_added gives it, and the report counts
 * what was marked before); ORVEX_INVALID_ARGUMENT for unknown flags. */
ORVEX_ARCHIVE_API orvex_result orvex_archive_add_file_as(orvex_archive *archive, const char *path,
                                                         const char *stored_name, const char *password,
                                                         unsigned flags, orvex_add_report *report);
ORVEX_ARCHIVE_API orvex_result orvex_archive_add_buffer_as(orvex_archive *archive, const void *data, size_t size,
                                                           const char *name, const char *password, unsigned flags,
                                                           orvex_add_report *report);
/* ---- Limits ------------------------------------------------------------------------------- */

/* The longest archive image orvex_archive_open_memory takes (2^31 - 1 bytes; an image of 2 GiB
 * or more is ORVEX_TOO_LARGE), for a host that reads a stream whole before it opens it. */
#define ORVEX_ARCHIVE_MAX_IMAGE ((size_t)0x7FFFFFFF)

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_ARCHIVE_H */
