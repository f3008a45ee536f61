/* orvex.h: the C interface of the Orvex compression libraries.
 *
 * Three shared libraries share this header:
 *   libOrvex.so            buffer codec, narrow passwords (define ORVEX_NARROW before including)
 *   libOrvex_U.so          buffer codec, UTF-16 passwords
 *   libOrvex_Packer_U.so   buffer codec plus the archive engine and the memory archive, UTF-16
 *
 * Conventions shared by every function:
 *   - A result above 0 is success, 0 means nothing was done, a negative result is a failure.
 *     Each family of functions names its results below (ORVEX_COMPRESS_*, ORVEX_ADD_*, ...):
 *     one number means different things in different families, so compare a result only with
 *     the names of its own family.
 *   - A NULL string counts as the empty string; an empty password means no password.
 *   - String arguments are copied before use; the library never writes into the caller's
 *     strings, input blocks or memory-archive images.
 *   - The library keeps one set of codec options, one open archive file and one open memory
 *     archive per process, unguarded: a host that calls from several threads serialises its
 *     calls into each of them. Every library also has the codec calls of
 *     <orvex/orvex_codec.h>, which take their options with each call and so need no lock;
 *     libOrvex_Packer_U.so also has handles, one per archive, any number open at once and
 *     usable on several threads: see <orvex/orvex_archive.h>.
 *   - The password cipher is RC4 keyed from the password. It scrambles data; it is not strong
 *     encryption and nothing checks that a password is right.
 */
#ifndef ORVEX_H
#define ORVEX_H

#include <stdint.h>

#ifdef __cplusplus
#  if __cplusplus < 201103L
#    error "orvex.h needs C++11 or later (char16_t)"
#  endif
extern "C" {
#else
#  include <uchar.h>
#endif

#if defined(ORVEX_BUILDING) && defined(__GNUC__)
#  define ORVEX_API __attribute__((visibility("default")))
#else
#  define ORVEX_API
#endif

/* The password type of the buffer codec: bytes as they lie in memory for libOrvex.so,
 * UTF-16 in native byte order for the two wide libraries. */
#ifdef ORVEX_NARROW
typedef char ORVEX_CHAR;
#else
typedef char16_t ORVEX_CHAR;
#endif

/* ------------------------------------------------------------------------------------------
 * Buffer codec: every library.
 *
 * A packed buffer is self-describing: "ORVX", the original size (int32, little-endian), the
 * 5 LZMA property bytes, then the raw LZMA stream (no end marker), scrambled when a password
 * was given. It carries no length of its own; keep its length beside it.
 * ------------------------------------------------------------------------------------------ */

/* The results of Orvex_DLL_SetOptions, Orvex_DLL_FreeBuffer and Orvex_DLL_Archive_SetThreads,
 * which always return it. */
#define ORVEX_DONE 0

/* The results of Orvex_DLL_Compress other than a buffer. */
#define ORVEX_COMPRESS_NOTHING_DONE    0  /* data or size is NULL */
#define ORVEX_COMPRESS_NO_MEMORY     (-1) /* out of memory, or a negative input length */
#define ORVEX_COMPRESS_CANNOT_SHRINK (-2) /* the stream would be longer than the input */
#define ORVEX_COMPRESS_CODEC_FAILED  (-3) /* the encoder refused the options or failed */

/* The results of Orvex_DLL_UnCompress other than a buffer. */
#define ORVEX_UNCOMPRESS_NOT_RESTORED    0  /* no packed buffer, or a corrupt stream */
#define ORVEX_UNCOMPRESS_NO_MEMORY     (-1) /* also an original size of 0 or less */
#define ORVEX_UNCOMPRESS_STREAM_ENDS   (-2) /* the stream ends before the original size */
#define ORVEX_UNCOMPRESS_INVALID       (-3) /* invalid in another way */
#define ORVEX_UNCOMPRESS_TRAILING_BYTES (-4) /* the stream goes on past the original size */

/* Orvex_DLL_Compress: packs a block with the current codec options.
 *   data      the bytes to pack; only read.
 *   size      in: the number of bytes at data; out: the length of the packed buffer
 *             (success only; unchanged on every failure).
 *   password  NULL or empty for none.
 *   returns   > 0  the packed buffer, a block of (input length + 13) bytes of which the first
 *                  *size bytes are used; it is the caller's until Orvex_DLL_FreeBuffer;
 *               0  ORVEX_COMPRESS_NOTHING_DONE: data or size is NULL;
 *              -1  ORVEX_COMPRESS_NO_MEMORY: out of memory, or a negative input length;
 *              -2  ORVEX_COMPRESS_CANNOT_SHRINK: the stream would be longer than the input
 *                  (also for a length of 0);
 *              -3  ORVEX_COMPRESS_CODEC_FAILED: the encoder refused the options or failed
 *                  otherwise. */
ORVEX_API intptr_t Orvex_DLL_Compress(const void *data, int32_t *size, const ORVEX_CHAR *password);

/* Orvex_DLL_UnCompress: restores a packed buffer made by Orvex_DLL_Compress.
 *   data      the packed bytes; only read, they stay the caller's.
 *   size      in: the exact length of data; out: the number of bytes restored (success only),
 *             always the original size in the header.
 *   password  NULL or empty for none; it must be the one used to pack.
 *   returns   > 0  the restored block, the caller's until Orvex_DLL_FreeBuffer: the stream gave
 *                  exactly the original size, ended cleanly there and used every byte;
 *               0  ORVEX_UNCOMPRESS_NOT_RESTORED: NULL data or size, a length below 13 or a
 *                  wrong magic (*size unchanged), or a corrupt stream (often a wrong password);
 *              -1  ORVEX_UNCOMPRESS_NO_MEMORY: out of memory, including an original size of 0
 *                  or less in the header;
 *              -2  ORVEX_UNCOMPRESS_STREAM_ENDS: the decoder used up the stream, or met an
 *                  end marker, before the original size was restored (cut short, a missing
 *                  byte, an end marker first);
 *              -3  ORVEX_UNCOMPRESS_INVALID: the stream is invalid in another way
 *                  (unsupported properties);
 *              -4  ORVEX_UNCOMPRESS_TRAILING_BYTES: the decoder restored the original size but
 *                  the stream does not end cleanly there: bytes follow it, or it goes on (the
 *                  header's size is smaller than what the stream holds).
 *   A damaged byte can lead the decoder to any of 0, -2 and -4: which one depends on where the
 *   damaged symbols make it stop, so -2 and -4 are both common for damaged last bytes.
 *   After a failure other than 0-for-magic, *size holds no meaningful value. */
ORVEX_API intptr_t Orvex_DLL_UnCompress(const void *data, int32_t *size, const ORVEX_CHAR *password);

/* Orvex_DLL_SetOptions: replaces the codec options that Orvex_DLL_Compress uses, unchecked;
 * a value the encoder refuses shows as -3 from the next Orvex_DLL_Compress. Values at load:
 * -1, 0, -1, -1, -1, -1, -1 (level 5: 16 MB dictionary, lc 3, lp 0, pb 2, 32 fast bytes).
 * A negative level, lc, lp, pb, fb or numThreads asks for the encoder's default, a dictSize of
 * 0 for the level's default. With numThreads 2 (the default from level 5 on) and an input of
 * 16 KiB or more, each Orvex_DLL_Compress starts two worker threads for the match finder and
 * ends them before it returns; numThreads 1, levels 0 to 4 and smaller inputs run on the
 * calling thread alone. The bytes are the same either way. The archive engine never uses these
 * options. Returns 0 (ORVEX_DONE). */
ORVEX_API int32_t Orvex_DLL_SetOptions(int32_t level, int32_t dictSize, int32_t lc, int32_t lp,
                                       int32_t pb, int32_t fb, int32_t numThreads);

/* Orvex_DLL_FreeBuffer: gives back a buffer returned by Orvex_DLL_Compress or
 * Orvex_DLL_UnCompress. Values of 0 or less (NULL, result codes) are ignored. Returns 0
 * (ORVEX_DONE). */
ORVEX_API int32_t Orvex_DLL_FreeBuffer(void *buffer);

/* ------------------------------------------------------------------------------------------
 * Archive engine: libOrvex_Packer_U.so only. Strings are UTF-16; paths are converted to
 * UTF-8 and both '\' and '/' separate components.
 * ------------------------------------------------------------------------------------------ */

/* The flag bits of OrvexArchiveInfo.Flags. */
#define ORVEX_FLAG_COMPRESSED 1u /* packed payload; clear for a stored payload */
#define ORVEX_FLAG_PASSWORD   2u /* scrambled with a password when it was added */
#define ORVEX_FLAG_DELETED    4u /* marked deleted; dropped when the archive is compacted */
/* The name is stored in UTF-8 instead of the archive's code page. Names are kept in the code
 * page the library was built with (Windows-1252 unless built with ORVEX_ANSI_CODEPAGE=65001,
 * UTF-8) when it holds every character, byte for byte as ever; a name with a character that
 * Windows-1252 lacks (such as U+65E5 or U+202E) is stored whole in UTF-8 under this flag, never
 * with '?' in its place. The UTF-8 build sets it on every name with a non-ASCII byte. Every
 * reader of the library (both archives' GetArchiveInfo) reads a name with this flag as UTF-8,
 * whatever its own code page. In such a name a lone surrogate U+DC80 to U+DCFF (how the library
 * carries a file-name byte that is not UTF-8) is stored as that byte and read back as the
 * surrogate, so such a file name goes in and comes out as the same bytes; any other lone
 * surrogate is stored as U+FFFD. */
#define ORVEX_FLAG_UTF8_NAME  8u

/* The attribute bits of OrvexArchiveInfo.Attributes. */
#define ORVEX_ATTR_READONLY 0x01u /* the source had no write permission bit */
#define ORVEX_ATTR_ARCHIVE  0x20u /* set for every entry added from a regular file */

/* The record that the GetArchiveInfo functions fill (32 bytes). */
typedef struct OrvexArchiveInfo {
    uint32_t  OriginalCRC;  /* CRC-32 of the entry's original bytes */
    uint32_t  PayloadCRC;   /* CRC-32 of the payload as stored (compare with the GetCRC result) */
    int32_t   OriginalSize; /* bytes of the original data */
    int32_t   PayloadSize;  /* bytes of the payload in the archive */
    uint32_t  Flags;        /* ORVEX_FLAG_* */
    uint32_t  Attributes;   /* ORVEX_ATTR_*; 0 for an entry added from memory */
    /* The entry's name, owned by the library. Set it to NULL before the first call; later
     * calls resize and reuse the block found here, so only ever leave in it what a
     * GetArchiveInfo call stored. Valid until the next GetArchiveInfo call on this record or
     * until the library is unloaded. Never free it. */
    char16_t *Name;
} OrvexArchiveInfo;

/* The results of Orvex_DLL_Archive_Compress and _CompressMem, also the values the AddFiles
 * callback sees after each add. */
#define ORVEX_ADD_PACKED        1  /* written with a packed payload */
#define ORVEX_ADD_STORED        2  /* written stored: LZMA could not shrink it */
#define ORVEX_ADD_NO_MEMORY   (-1) /* out of memory (CompressMem: also no data) */
#define ORVEX_ADD_CANNOT_READ (-2) /* no archive open, or a name with LF or CR; Compress: also
                                      the source cannot be added */
#define ORVEX_ADD_FAILED      (-3) /* the codec or a write failed, or the archive is read-only */

/* The progress callback of Orvex_DLL_Archive_AddFiles: called with (path, ORVEX_ADD_STARTING)
 * before each add and with (path, result of the add) after it: ORVEX_ADD_PACKED (1),
 * ORVEX_ADD_STORED (2), ORVEX_ADD_NO_MEMORY (-1), ORVEX_ADD_CANNOT_READ (-2: the file could not
 * be read, or the name it would be stored under holds a line feed or a carriage return),
 * ORVEX_ADD_FAILED (-3: the codec or the archive write failed). A non-zero answer
 * (ORVEX_CALLBACK_STOP) to the second call stops the batch; ORVEX_CALLBACK_GO_ON (0) lets it go
 * on. path belongs to the library and is valid during the call. While the batch runs, the
 * callback may list and extract, but every opening function, Close, DeleteRecord and a nested
 * AddFiles are refused with their failure value (0) and change nothing. */
#define ORVEX_ADD_STARTING     0
#define ORVEX_CALLBACK_GO_ON   0
#define ORVEX_CALLBACK_STOP    1
typedef int32_t (*OrvexAddFilesCallback)(const char16_t *path, int32_t value);

/* The results of opening (the six below and Orvex_DLL_MemArchive_Read), Close, the Find
 * functions, GetArchiveInfo, GetCRC and DeleteRecord, for the file and the memory archive. */
#define ORVEX_OPEN_FAILED     0  /* any other result is the handle */
#define ORVEX_CLOSE_DONE      1
#define ORVEX_CLOSE_FAILED    0  /* none open, or the compaction failed and the archive was kept */
#define ORVEX_FIND_VALID      1  /* the record landed on is valid */
#define ORVEX_FIND_NONE       0
#define ORVEX_INFO_FILLED     1
#define ORVEX_INFO_NONE       0
#define ORVEX_CRC_NONE        0  /* any other result is the CRC-32 (see GetCRC) */
#define ORVEX_DELETE_MARKED   1
#define ORVEX_DELETE_REFUSED  0

/* Opening. Each of these first closes an open archive as Orvex_DLL_Archive_Close does
 * (compacting it when records were marked deleted). The result is a non-zero handle, or 0
 * (ORVEX_OPEN_FAILED) with no archive open afterwards. Called from an AddFiles callback, each
 * returns 0 and changes nothing: the batch's archive stays open and the batch goes on in it
 * (Close and DeleteRecord refuse there too).
 *   Create     creates path, replacing an existing file by an empty archive.
 *   Read       opens an existing archive read-only; it must start with a valid record.
 *   Update     opens an archive for appending (creating an empty file when there is none,
 *              which is then refused since it holds no record); new records are linked behind
 *              the last valid record of the chain. An archive whose last valid record runs
 *              past the end of the file (cut short) is refused: a new record would be written
 *              over the rest of it.
 *   CreateSFX  appends zero padding to a multiple of 8 and the marker "LZMASFX!" to the file
 *              at path (a self-extracting stub) and opens it for appending; records follow.
 *   ReadSFX    opens a self-extracting archive read-only (the first marker at a multiple of 8).
 *   UpdateSFX  opens a self-extracting archive for appending.
 * Files are locked while open (shared for reading, exclusive for writing) against other
 * users of this library. A file without write permission bits is never written. */
ORVEX_API intptr_t Orvex_DLL_Archive_Create(const char16_t *path);
ORVEX_API intptr_t Orvex_DLL_Archive_Read(const char16_t *path);
ORVEX_API intptr_t Orvex_DLL_Archive_Update(const char16_t *path);
ORVEX_API intptr_t Orvex_DLL_Archive_CreateSFX(const char16_t *path);
ORVEX_API intptr_t Orvex_DLL_Archive_ReadSFX(const char16_t *path);
ORVEX_API intptr_t Orvex_DLL_Archive_UpdateSFX(const char16_t *path);

/* Orvex_DLL_Archive_Close: closes the open archive. When records were marked deleted since it
 * was opened, the live records are first copied into "<path>.<random hex>.~lzma~" in the
 * archive's folder, which is flushed and renamed over the archive in one step, only while the
 * archive's name still leads to the archive that was opened.
 *   returns 1  ORVEX_CLOSE_DONE: closed (and compacted when marks were pending);
 *           0  ORVEX_CLOSE_FAILED: no archive was open, or compaction failed: the archive is
 *              kept as it was, marks included, and the temporary file is removed; a file that
 *              another program moved onto the archive's name meanwhile is left there. */
ORVEX_API int32_t Orvex_DLL_Archive_Close(void);

/* Navigation. FindFirst makes the first record current; FindNext follows the current record's
 * link, from the current position even when the last Find returned 0 (so right after opening
 * it lands on the second record). Both return 1 (ORVEX_FIND_VALID) when the record they land
 * on is valid, else 0 (ORVEX_FIND_NONE). Deleted records are reported like the others.
 * A record whose name field (NameLength, its LF included) is longer than ORVEX_NAME_LENGTH_MAX
 * bytes is damaged and never valid, in the memory archive too, so a name is at most
 * ORVEX_NAME_LENGTH_MAX - 1 bytes as stored.
 * Neither moves the file position, so adds still go to the end of the file. */
#define ORVEX_NAME_LENGTH_MAX 4194304 /* 4 MiB */
ORVEX_API int32_t Orvex_DLL_Archive_FindFirst(void);
ORVEX_API int32_t Orvex_DLL_Archive_FindNext(void);

/* Orvex_DLL_Archive_GetArchiveInfo: fills info from the current record (see OrvexArchiveInfo
 * for the Name rule). Returns 1 (ORVEX_INFO_FILLED), or 0 (ORVEX_INFO_NONE) with info untouched
 * when no archive is open, no record is current or info is NULL. */
ORVEX_API int32_t Orvex_DLL_Archive_GetArchiveInfo(OrvexArchiveInfo *info);

/* Orvex_DLL_Archive_GetCRC: the CRC-32 of the current record's payload as it lies in the file,
 * as int32_t (negative when the top bit is set); 0 (ORVEX_CRC_NONE) when there is no current
 * record or the payload cannot be read whole. The library checks no CRC itself: compare this with
 * PayloadCRC, and the CRC-32 of the extracted bytes with OriginalCRC. */
ORVEX_API int32_t Orvex_DLL_Archive_GetCRC(void);

/* Orvex_DLL_Archive_DeleteRecord: marks the current record deleted in the file; Close then
 * compacts the archive. Returns 1 (ORVEX_DELETE_MARKED), or 0 (ORVEX_DELETE_REFUSED) and
 * changes nothing when no record is current, the record is already marked, the archive is
 * self-extracting, the call comes from an AddFiles callback, or the mark cannot be written (an
 * archive opened by Read). Only the record's Flags word is written; the rest of its header is
 * read from the file first, so a record added behind it since the Find that made it current
 * stays linked. The current record stays current. */
ORVEX_API int32_t Orvex_DLL_Archive_DeleteRecord(void);

/* Adding. Both append one record at the end of the archive and link it into the chain.
 *   returns 1  ORVEX_ADD_PACKED: written with a packed payload;
 *           2  ORVEX_ADD_STORED: written stored (LZMA could not shrink it);
 *          -1  ORVEX_ADD_NO_MEMORY: out of memory (CompressMem: also NULL data or a length of
 *              0 or less);
 *          -2  ORVEX_ADD_CANNOT_READ: no archive open; the record's name holds a line feed
 *              or a carriage return (a name the format cannot hold: the file reader ends a name
 *              at the first of them, the memory reader does not); Compress: the source is
 *              missing, not a regular file, empty, 2 GiB or larger, or unreadable;
 *          -3  ORVEX_ADD_FAILED: the codec failed, the archive is read-only, a write
 *              failed, or the name as stored would need a field longer than
 *              ORVEX_NAME_LENGTH_MAX. On every failure the archive file is left exactly as it
 *              was.
 * Orvex_DLL_Archive_Compress: adds the file at source. NameMode 1 stores source as given,
 *   -1 stores no name, any other value the part after the last '\' or '/'. The attribute word
 *   is 0x20, plus 0x01 when the file has no write permission bit.
 * Orvex_DLL_Archive_CompressMem: adds length bytes at data under name (empty: no name).
 * Either stores its name exactly, as ORVEX_FLAG_UTF8_NAME tells. */
ORVEX_API int32_t Orvex_DLL_Archive_Compress(const char16_t *source, int32_t NameMode,
                                             const char16_t *password);
ORVEX_API int32_t Orvex_DLL_Archive_CompressMem(const void *data, int32_t length,
                                                const char16_t *name, const char16_t *password);

/* Orvex_DLL_Archive_AddFiles: adds every file of a folder (and its subfolders when recursive
 * is not 0) whose name fits a pattern.
 *   path      folder and pattern in one string, such as "docs\*.txt" or "src\*.c|*.h" ('/'
 *             separates too); a pattern without a folder scans the current directory. '*' and '?' are wild
 *             cards, '|' separates alternatives; stem and extension are matched apart,
 *             without regard to case.
 *   pathMode  1: store each file's path as the walk built it (folder + '/' + ...);
 *             2: that path relative to the folder; other: the file name alone.
 *   password  given to every add.
 *   callback  NULL, or the progress callback above.
 *   returns   n >= 0  the number of files added (0 also when no archive is open or nothing
 *                     fits); -1 (ORVEX_ADDFILES_STOPPED) the callback stopped the batch (what
 *                     was added stays).
 * The walk visits every entry, dot-files included, depth first in directory order; it lists the
 * whole tree before the first add. A symbolic link counts as what it points to, and each folder
 * is walked once, under its own path, whatever the order in which its parent lists it: a link
 * to a folder of the tree, or up to a folder that holds it, is not followed, and the callback
 * sees the link's path with ORVEX_ADD_CANNOT_READ, as it sees a folder that cannot be listed; a
 * link to a folder outside the tree is followed once. The open archive itself is never added
 * (it is locked). */
#define ORVEX_ADDFILES_STOPPED (-1)
ORVEX_API int32_t Orvex_DLL_Archive_AddFiles(const char16_t *path, int32_t recursive,
                                             int32_t pathMode, const char16_t *password,
                                             OrvexAddFilesCallback callback);

/* Orvex_DLL_Archive_SetThreads: the number of threads with which Orvex_DLL_Archive_AddFiles
 * reads and packs files: 1 at load, where everything runs on the caller's thread in the order
 * above; 0 or less means the number of processors. With n above 1, up to 8n files are read and
 * packed ahead on n worker threads, so a file is read BEFORE its (path, 0) callback (a host that
 * changes a file in that callback must stay at 1). The callback is still called on the caller's
 * thread, before and after each add in the list's order; records are written in that order, so
 * the archive's bytes are the same as with 1 thread; a non-zero answer stops the batch with
 * nothing written for the files after it. Memory grows with the n files being packed and the
 * payloads waiting to be written: no further file is started while those hold 64 MB.
 * Returns 0 (ORVEX_DONE). */
ORVEX_API int32_t Orvex_DLL_Archive_SetThreads(int32_t n);

/* Extraction of the current record; the current record and the file position stay.
 * Orvex_DLL_Archive_Extract writes the entry to the file at path, creating missing folders
 * first, replacing an existing file (a read-only one is refused), then applies the attribute
 * word (0x01: no write bits; otherwise owner-write is set). The stored name plays no part:
 * a host that builds path from it must check that it is safe.
 * Orvex_DLL_Archive_ExtractMem copies the entry's OriginalSize bytes to destination.
 *   returns 1  ORVEX_EXTRACT_DONE: done;
 *           0  ORVEX_EXTRACT_NOTHING_DONE: no current record, an empty path, NULL destination
 *              or a capacity of 0;
 *          -1  ORVEX_EXTRACT_NO_MEMORY: out of memory for the payload (also a PayloadSize of
 *              0 or less);
 *          -2  ORVEX_EXTRACT_PAYLOAD_CUT: the payload is cut short in the file;
 *          -3  ORVEX_EXTRACT_FAILED: the payload cannot be decoded (a wrong or missing
 *              password for a packed entry), the output file cannot be created or written,
 *              or capacity is too small (destination untouched).
 * A stored entry extracted without its password comes back scrambled with result 1. */
#define ORVEX_EXTRACT_DONE          1
#define ORVEX_EXTRACT_NOTHING_DONE  0
#define ORVEX_EXTRACT_NO_MEMORY   (-1)
#define ORVEX_EXTRACT_PAYLOAD_CUT (-2) /* memory archive: not inside the image */
#define ORVEX_EXTRACT_FAILED      (-3)
ORVEX_API int32_t Orvex_DLL_Archive_Extract(const char16_t *path, const char16_t *password);
ORVEX_API int32_t Orvex_DLL_Archive_ExtractMem(void *destination, int32_t capacity,
                                               const char16_t *password);

/* ------------------------------------------------------------------------------------------
 * Memory archive: libOrvex_Packer_U.so only. Read-only access to an archive image in the
 * caller's memory, independent of the open archive file. The image must start with its first
 * record (for a self-extracting file, pass the address just after the marker) and must stay
 * readable and unchanged until Orvex_DLL_MemArchive_Close or the next Read. Nothing is read
 * outside the image and nothing is written into it.
 * ------------------------------------------------------------------------------------------ */

/* Returns the image address, or 0 (ORVEX_OPEN_FAILED) for a NULL or unreadable image, a length
 * of 0 or less, or an image that does not start with a valid record. No record is current
 * until FindFirst. */
ORVEX_API intptr_t Orvex_DLL_MemArchive_Read(const void *image, int32_t length);
/* Returns 1 (ORVEX_CLOSE_DONE) when a memory archive was open, else 0 (ORVEX_CLOSE_FAILED). */
ORVEX_API int32_t  Orvex_DLL_MemArchive_Close(void);
/* As their file twins. The name is exactly NameLength - 1 bytes, ending early at a NUL (read as
 * UTF-8 under ORVEX_FLAG_UTF8_NAME, as the file archive reads it). */
ORVEX_API int32_t  Orvex_DLL_MemArchive_FindFirst(void);
ORVEX_API int32_t  Orvex_DLL_MemArchive_FindNext(void);
ORVEX_API int32_t  Orvex_DLL_MemArchive_GetArchiveInfo(OrvexArchiveInfo *info);
ORVEX_API int32_t  Orvex_DLL_MemArchive_GetCRC(void);
/* As their file twins, with these differences: -1 (ORVEX_EXTRACT_NO_MEMORY) only when a
 * private copy for a stored entry with a password cannot be had; -2
 * (ORVEX_EXTRACT_PAYLOAD_CUT) when the payload does not lie inside the image (also a
 * PayloadSize of 0 or less). */
ORVEX_API int32_t  Orvex_DLL_MemArchive_Extract(const char16_t *path, const char16_t *password);
ORVEX_API int32_t  Orvex_DLL_MemArchive_ExtractMem(void *destination, int32_t capacity,
                                                   const char16_t *password);

#ifdef __cplusplus
}
#endif

#endif /* ORVEX_H */
